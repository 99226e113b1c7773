/*
 * Answers a request path with one of the embedded files. serve_asset turns the path into a table
 * key, looks the entry up, unpacks its Brotli stream and picks a content type from the key's
 * extension. A path that gives no key and a key that has no entry both end as 404; a stream that
 * does not unpack ends as 500. The functions keep no state of their own, so a file is decompressed
 * again for each request.
 */
#include "shell/asset_table.h"
#include "common/messages.h"

#include <array>
#include <cstdint>

#include <brotli/decode.h>

namespace vantilo::shell {

// Linear scan with an exact, case-sensitive match; with duplicate keys the first entry that has
// data wins. An entry with null data counts as absent, so decompress is not handed one from here.
// The returned pointer refers into the caller's table.
const AssetEntry* AssetTable::find(std::string_view key) const {
    for (const auto& entry : m_entries)
        if (entry.key == key && entry.data != nullptr)
            return &entry;
    return nullptr;
}

Result<std::string> AssetTable::decompress(const AssetEntry& entry) {
    // The buffer gets the recorded size up front, because the one-shot decoder writes into a fixed
    // block and does not grow it.
    std::string out(entry.original_size, '\0');
    std::size_t decoded_size = out.size();
    // An empty file still has a one-byte stream; a null output pointer is
    // allowed when nothing is expected.
    auto* target = out.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(out.data());
    // decoded_size goes in as the capacity and comes back as the number of bytes written. A stream
    // longer than recorded fails in the decoder, and a shorter one is caught by the size
    // comparison.
    if (BrotliDecoderDecompress(entry.size, entry.data, &decoded_size, target) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded_size != entry.original_size)
        return Unexpected(Failure{msg::embedded_file_damaged(entry.key)});
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> asset_key_for_request(std::string_view request_path, std::string_view entry_document) {
    if (request_path.empty() || request_path.front() != '/')
        return std::nullopt;
    std::string key;
    key.reserve(request_path.size());
    for (std::size_t i = 0; i < request_path.size(); ++i) {
        if (request_path[i] != '%') {
            key += request_path[i];
            continue;
        }
        // Both hex digits must exist: in "/a%4" the percent sign is at 2 and 2 + 2 reaches the
        // size 4, so the path is refused.
        if (i + 2 >= request_path.size())
            return std::nullopt;
        int high = hex_value(request_path[i + 1]);
        int low = hex_value(request_path[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding happens once, so "%2541" becomes the
        // text "%41" and not "A".
        key += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A decoded NUL could never name an embedded file; refuse it rather than
    // let it cut the key short anywhere downstream.
    if (key.find('\0') != std::string::npos)
        return std::nullopt;
    // Compared after decoding. The entry document is given without its leading slash, so
    // "index.html" becomes "/index.html".
    if (key == "/")
        return "/" + std::string(entry_document);
    return key;
}

std::string_view content_type_for(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr std::array kTypes = {
        Type{".html", "text/html; charset=utf-8"},
        Type{".js", "text/javascript; charset=utf-8"},
        Type{".mjs", "text/javascript; charset=utf-8"},
        Type{".css", "text/css; charset=utf-8"},
        Type{".json", "application/json"},
        Type{".map", "application/json"},
        Type{".svg", "image/svg+xml"},
        Type{".png", "image/png"},
        Type{".jpg", "image/jpeg"},
        Type{".jpeg", "image/jpeg"},
        Type{".gif", "image/gif"},
        Type{".webp", "image/webp"},
        Type{".ico", "image/x-icon"},
        Type{".woff", "font/woff"},
        Type{".woff2", "font/woff2"},
        Type{".ttf", "font/ttf"},
        Type{".txt", "text/plain; charset=utf-8"},
        Type{".wasm", "application/wasm"},
    };
    std::size_t slash = key.rfind('/');
    std::size_t dot = key.rfind('.');
    // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension and is
    // served as bytes.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    // Lower-cased in a copy, so ".PNG" finds ".png". The match is on the whole extension after the
    // last dot: "/app.min.js" is looked up as ".js".
    std::string extension(key.substr(dot));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const auto& type : kTypes)
        if (type.extension == extension)
            return type.content_type;
    return "application/octet-stream";
}

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
    std::string script_src = "script-src 'self'";
    // Hashes are appended as given, so each must already carry the single quotes that the policy
    // syntax requires. Empty ones are skipped.
    for (auto hash : script_hashes)
        if (!hash.empty())
            script_src += " " + std::string(hash);
    return "default-src 'none'; " + script_src +
           "; style-src 'self'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
           "media-src 'self' data: blob:; worker-src 'self' blob:; frame-src 'none'; child-src 'none'; "
           "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

ServedFile serve_asset(const AssetTable& table, std::string_view request_path, std::string_view entry_document) {
    auto key = asset_key_for_request(request_path, entry_document);
    const AssetEntry* entry = key ? table.find(*key) : nullptr;
    if (entry == nullptr)
        return ServedFile{404, "text/plain; charset=utf-8", "not found", {}};
    auto bytes = AssetTable::decompress(*entry);
    if (!bytes)
        return ServedFile{500, "text/plain; charset=utf-8", bytes.error().text, {}};
    return ServedFile{200, std::string(content_type_for(*key)), std::move(bytes.value()), {}};
}

}  // namespace vantilo::shell
