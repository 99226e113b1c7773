#pragma once
// The reduced copies of an open image that the window shows when zoomed out,
// and the square tiles it fetches every copy in. Pure pixel work on 8-bit
// RGBA images; nothing here knows of files, threads or the web view.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "imaging/region.h"

namespace vantilo::view {

// The side of a tile, and the size below which no further level is built.
inline constexpr std::uint32_t kTileSize = 256;
// The tile side of a quick look (a reduced decode shown while the whole one
// runs): a screenful of it comes in a handful of requests.
inline constexpr std::uint32_t kQuickLookTileSize = 512;

struct LevelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const LevelSize&, const LevelSize&) = default;
};

// Half of `length`, rounded up: the size of the next level along one side.
constexpr std::uint32_t half_rounded_up(std::uint32_t length) { return length / 2 + (length & 1u); }

// The sizes of every level of a width x height image: level 0 is the image
// itself, each further level halves both sides (rounding up), and the last
// one is the first whose sides are both at most `tile_size`.
std::vector<LevelSize> level_sizes(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size = kTileSize);

// Tiles across and down a level (a partial tile at the right or bottom edge
// counts).
std::uint32_t tile_columns(LevelSize level, std::uint32_t tile_size = kTileSize);
std::uint32_t tile_rows(LevelSize level, std::uint32_t tile_size = kTileSize);

// The pixels of tile (column, row) of a level: `tile_size` square, cut short
// at the right and bottom edges. Nothing when the level has no such tile.
std::optional<CropRect> tile_rect(LevelSize level, std::uint32_t column, std::uint32_t row,
                                  std::uint32_t tile_size = kTileSize);

// The next level of an 8-bit RGBA image: half_rounded_up of each side, every
// pixel the box average of the 2 x 2 block above it (of the pixels that exist
// at an odd right or bottom edge). The rows are shared out with run_parallel.
// Any other layout is a programming error (fatal).
DecodedImage reduce_by_half(const DecodedImage& rgba8);

// The 8-bit RGBA samples of `rect` of an 8-bit RGBA image, rows tightly
// packed (width x height x 4 bytes). The caller keeps `rect` inside the image
// and non-empty (fatal otherwise).
std::string copy_rect_bytes(const DecodedImage& rgba8, const CropRect& rect);

// `rect` of an 8-bit RGBA image packed for the trip to the web view, whose
// content scheme moves bytes slowly: a zlib stream (any inflater reads it)
// of the rows, each pixel's samples less those of the pixel to its left
// (modulo 256; a row's first pixel as it is). Three samples a pixel (RGB)
// when every pixel of the rectangle is opaque, else four (RGBA); which one
// the inflated size tells. Lossless: the page gets back the very samples.
// The same rules for `rect` as copy_rect_bytes.
std::string pack_tile(const DecodedImage& rgba8, const CropRect& rect);

}  // namespace vantilo::view
