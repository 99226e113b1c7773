/*
 * Checks lookup, decompression, HTTP-style serving, content types and the security policy of an
 * asset table whose files are held as Brotli streams. The fixture tests build small tables from
 * strings: they first call add for each file, then table, and pass the result to serve_asset or
 * take an entry from it to decompress. Another test walks the real build folder and compares it
 * with the embedded table in both directions. The last two call free functions and need no table.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/asset_table.h"

namespace vantilo::shell {
namespace {

// Binary mode keeps line endings as they are on disk, which the byte-for-byte comparison needs. A
// file that can't be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A table made in the test, compressed the way the generator does it.
class SmallTable : public testing::Test {
protected:
    // A failed ASSERT_TRUE returns from this helper only, before the three push_back calls, so the
    // vectors keep equal lengths and one index still describes one file.
    void add(std::string key, std::string content) {
        std::string compressed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
        // Goes in as the buffer's capacity and comes back as the number of bytes written, which
        // the resize then cuts to.
        std::size_t size = compressed.size();
        ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                          reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(compressed.data())));
        compressed.resize(size);
        m_keys.push_back(std::move(key));
        m_streams.push_back(std::move(compressed));
        m_sizes.push_back(content.size());
    }

    // Call this after the last add. The entries hold raw pointers into m_streams, and another add
    // can reallocate that vector and move the bytes of short strings.
    AssetTable table() {
        m_entries.clear();
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            m_entries.push_back(AssetEntry{m_keys[i], reinterpret_cast<const unsigned char*>(m_streams[i].data()),
                                           m_streams[i].size(), m_sizes[i]});
        return AssetTable(m_entries);
    }

private:
    std::vector<std::string> m_keys;
    std::vector<std::string> m_streams;
    std::vector<std::size_t> m_sizes;
    std::vector<AssetEntry> m_entries;
};

TEST_F(SmallTable, ServesDecompressedFilesWithTheirType) {
    add("/index.html", "<!doctype html><div id=app></div>");
    add("/assets/index-1a2b.js", "console.log(1)");
    add("/微信.svg", "<svg/>");
    add("/empty.css", "");
    auto assets = table();

    auto entry = serve_asset(assets, "/", "index.html");
    EXPECT_EQ(entry.status, 200);
    EXPECT_EQ(entry.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(entry.body, "<!doctype html><div id=app></div>");

    auto script = serve_asset(assets, "/assets/index-1a2b.js", "index.html");
    EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(script.body, "console.log(1)");

    // Request paths arrive percent-encoded.
    auto image = serve_asset(assets, "/%E5%BE%AE%E4%BF%A1.svg", "index.html");
    // The escapes are the UTF-8 bytes of the key, %E5%BE%AE for the first character and %E4%BF%A1
    // for the second, so a 200 shows that decoding comes before the lookup.
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/svg+xml");
    EXPECT_EQ(image.body, "<svg/>");

    // A file of zero bytes must still be found: 200 with an empty body, not 404.
    auto empty = serve_asset(assets, "/empty.css", "index.html");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
}

TEST_F(SmallTable, UnknownAndMalformedPathsAre404) {
    add("/index.html", "x");
    add("/assets/a.js", "y");
    auto assets = table();
    // The cases cover paths that aren't normalized, a folder, wrong case, a missing leading slash,
    // cut or non-hex escapes and an encoded NUL. The last one decodes to /assets/a.js/, which
    // differs from the stored key by its trailing slash.
    for (const char* path : {"/missing.js", "/assets/../index.html", "/assets/", "/ASSETS/a.js", "index.html", "", "/%",
                             "/%zz", "/index.html%00", "//index.html", "/assets%2Fa.js/"}) {
        auto served = serve_asset(assets, path, "index.html");
        EXPECT_EQ(served.status, 404) << path;
        EXPECT_EQ(served.body, "not found") << path;
    }
}

TEST_F(SmallTable, DamagedStreamIsAnErrorNotACrash) {
    add("/index.html", std::string(1000, 'a'));
    auto assets = table();
    // This is a copy, so halving its size leaves the table's entry alone. The decoder then sees a
    // stream that stops before its end.
    AssetEntry damaged = assets.entries()[0];
    damaged.size /= 2;
    auto result = AssetTable::decompress(damaged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "damaged embedded file /index.html");
}

TEST(EmbeddedTable, EveryFileOfTheBuildFolderIsServedUnchanged) {
    const std::filesystem::path folder{std::string(embedded_assets_folder())};
    AssetTable assets(embedded_assets());
    std::size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file())
            continue;
        ++files;
        // Keys use forward slashes on every platform and start with one, so assets/a.js below the
        // folder becomes /assets/a.js.
        const std::string key = "/" + std::filesystem::relative(item.path(), folder).generic_string();
        const AssetEntry* entry = assets.find(key);
        ASSERT_NE(entry, nullptr) << key;
        auto bytes = AssetTable::decompress(*entry);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read_file(item.path())) << key;
    }
    // The loop proves that each file on disk has an entry; equal counts add that the table has no
    // extra ones, such as a file since deleted from the folder.
    EXPECT_EQ(files, assets.entries().size());
    EXPECT_NE(assets.find("/index.html"), nullptr);
}

TEST(ContentType, FromTheExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/a.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/app-icon.png"), "image/png");
    // The only dot belongs to the folder name, so the file has no extension and gets the same
    // fallback as an unknown one.
    EXPECT_EQ(content_type_for("/dir.v2/noextension"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/a.unknown"), "application/octet-stream");
}

TEST(ContentSecurityPolicy, AllowsOnlyTheAppsOwnContent) {
    // Each hash is passed with its single quotes already on, and is expected right after 'self' in
    // script-src.
    const std::string_view hashes[] = {"'sha256-abc='"};
    const std::string policy = content_security_policy(hashes);
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'self' 'sha256-abc='"), std::string::npos);
    EXPECT_NE(policy.find("img-src 'self' data: blob:"), std::string::npos);
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    // Rules out keywords such as 'unsafe-inline' and 'unsafe-eval' in every directive at once.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

}  // namespace
}  // namespace vantilo::shell
