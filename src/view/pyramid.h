#pragma once
// The reduced copies of an open image that the window shows when zoomed out,
// the square tiles it fetches every copy in, and the small image files a
// tile travels as. Pixel work on 8-bit RGBA images in memory; nothing here
// knows of paths, threads or the web view's API.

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

// The rectangle of the level below (twice the size, `below`) whose reduction
// is `rect` of the level above: twice its origin and sides, cut at the lower
// level's right and bottom edges, where an odd side leaves a partial block.
// `rect` lies inside the level above.
CropRect region_below(LevelSize below, const CropRect& rect);

// reduce_by_half of the part `region` of an image, as if that part were the
// whole image: for a region made by region_below, exactly that part of the
// next level. The region is non-empty and inside the image (fatal otherwise).
DecodedImage reduce_region_by_half(const DecodedImage& rgba8, const CropRect& region);

// The 8-bit RGBA samples of `rect` of an 8-bit RGBA image, rows tightly
// packed (width x height x 4 bytes). The caller keeps `rect` inside the image
// and non-empty (fatal otherwise).
std::string copy_rect_bytes(const DecodedImage& rgba8, const CropRect& rect);

// How a tile may travel to the web view. Exact: the very samples, always.
// Reduced: a tile of a zoomed-out level (or of a quick look), which the view
// scales on screen anyway, may come as a JPEG where that is much smaller.
enum class TileFidelity { Exact, Reduced };

// A tile as the web view receives it: a PNG or JPEG file it decodes itself.
struct PackedTile {
    enum class Kind { Png, Jpeg };
    std::string bytes;
    Kind kind = Kind::Png;
};

// `rect` of an 8-bit RGBA image as an image file for the web view, whose
// content scheme moves bytes slowly and whose own decoders are quicker than
// any done in the page's script:
// - a PNG of the rectangle's very samples, RGB when every pixel is opaque,
//   RGBA otherwise, each row filtered by its left neighbour and deflated at
//   the fastest level (about a millisecond a tile);
// - with TileFidelity::Reduced, an opaque rectangle whose PNG would spend
//   more than kJpegAboveBitsPerPixel (a photograph, not a flat drawing or
//   pixel art) goes as a JPEG at quality 95 with full chroma instead: a
//   sixth of the bytes, with no difference to see once scaled.
// The same rules for `rect` as copy_rect_bytes.
inline constexpr unsigned kJpegAboveBitsPerPixel = 4;
PackedTile pack_tile(const DecodedImage& rgba8, const CropRect& rect, TileFidelity fidelity = TileFidelity::Exact);

}  // namespace vantilo::view
