#pragma once
// The fast route for byte-array replies (read_image_bytes): instead of a JSON
// array evaluated as script, the page fetches the bytes from the content
// scheme under a one-time random name.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantilo::shell {

// The bytes of a compact JSON array of integers 0-255 ("[137,80,78]"), or
// nothing when the text is anything else.
std::optional<std::string> bytes_from_json_array(std::string_view json);

// Replies waiting to be fetched. Safe to use from any thread.
class BinaryReplyStore {
public:
    // The path below which replies are served, ending in "/".
    static constexpr std::string_view kPathPrefix = "/__vantilo/binary/";

    // Stores the bytes and returns the random token that names them. Only the
    // newest replies are kept; a page that never fetches cannot fill memory.
    std::string put(std::string bytes);

    // The bytes stored under `token`, removed from the store.
    std::optional<std::string> take(std::string_view token);

private:
    static constexpr std::size_t kMaxPending = 8;
    std::mutex m_mutex;
    std::deque<std::pair<std::string, std::string>> m_replies;
};

}  // namespace vantilo::shell
