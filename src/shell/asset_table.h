#pragma once
// The interface's files, compiled into the program Brotli-compressed, and the
// rules for serving them to the web view.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vantilo::shell {

// One embedded file, keyed by "/" + its path below the interface's build folder.
struct AssetEntry {
    std::string_view key;
    const unsigned char* data;  // Brotli stream
    std::size_t size;
    std::size_t original_size;
};

// The table generated at build time, and the script hashes recorded beside it.
std::span<const AssetEntry> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();
// The folder the table was made from (the interface's build output, or the
// placeholder page when there was none).
std::string_view embedded_assets_folder();

class AssetTable {
public:
    explicit AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {}

    // The entry stored under exactly this key, or null.
    const AssetEntry* find(std::string_view key) const;

    // The entry's original bytes; fails when the stored stream is damaged.
    static Result<std::string> decompress(const AssetEntry& entry);

    std::span<const AssetEntry> entries() const { return m_entries; }

private:
    std::span<const AssetEntry> m_entries;
};

// The table key for a request path as the web view reports it (percent-encoded):
// decoded, with "/" meaning the entry document. Nothing when the path is not
// absolute or its encoding is broken.
std::optional<std::string> asset_key_for_request(std::string_view request_path, std::string_view entry_document);

// The content type for a key, from its extension; unknown extensions are
// served as bytes.
std::string_view content_type_for(std::string_view key);

// The policy sent with every served file: only the app's own scripts, styles,
// images (plus data: and blob:), fonts and connections; no frames, objects,
// forms or base URL changes.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

// What the content scheme answers for a request path.
struct ServedFile {
    int status = 200;
    std::string content_type;
    std::string body;
    // Further response headers (Content-Security-Policy, ...).
    std::vector<std::pair<std::string, std::string>> headers;
};
ServedFile serve_asset(const AssetTable& table, std::string_view request_path, std::string_view entry_document);

}  // namespace vantilo::shell
