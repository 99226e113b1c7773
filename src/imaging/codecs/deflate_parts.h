#pragma once

// One zlib stream compressed in parts on several threads.
//
// libdeflate compresses a whole buffer in one call and always ends with a
// final block. To join parts into one stream, each part but the last is made
// continuable: its final block's flag is cleared and an empty stored block
// appended (what zlib's sync flush writes), so it ends on a byte boundary
// where the next part's first block can begin. Parts do not see each
// other's data, which costs a few hundred bytes per part.
//
// Where the parts are cut depends on the input's size alone, never on the
// machine: the same image gives the same bytes everywhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace vantilo::codecs {

// Parts worth cutting `size` bytes into: 1 below 8 MiB, otherwise one per
// 4 MiB or more, at most 8.
std::size_t deflate_part_count(std::size_t size);

// Rewrites the complete raw deflate stream in data[0, size) to end with a
// non-final empty stored block instead of its final flag; `size` grows by at
// most 5 bytes, which `capacity` must leave room for. False, with the data
// unchanged, when the bytes are not exactly one complete deflate stream.
bool make_continuable(std::uint8_t* data, std::size_t& size, std::size_t capacity);

struct ZlibStream {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// The zlib stream of data[0, part_ends.back()) at libdeflate's `level`.
// `part_ends` cut the input into parts (increasing, the last being the
// size); each is compressed on whichever thread is free, after prepare(k)
// has filled part k's bytes on that thread. Nothing when memory runs out.
std::optional<ZlibStream> zlib_compress_parts(const std::uint8_t* data, std::span<const std::size_t> part_ends,
                                              int level, const std::function<void(std::size_t)>& prepare);

}  // namespace vantilo::codecs
