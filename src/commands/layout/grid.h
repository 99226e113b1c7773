#pragma once
// The grid generator and the naming template: how a set of slice rectangles
// is laid over an image by column/row count or by cell size, and how each
// slice is named. The web interface's slicing panel follows the same rules
// (both are tested against tests/vectors/slice_grid.json).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantilo::layout {

enum class GridMode { Count, CellSize };

// What happens to cells that do not fit the image whole.
//  - Keep: in cell-size mode the last cells are clipped to the image; in
//    count mode the last column and row take up the pixels left over by the
//    integer division, so the grid reaches the image's edges.
//  - Drop: partial cells are left out; in count mode the leftover pixels are
//    not covered.
//  - Pad: partial cells keep their full size (reaching beyond the image, to
//    be filled with a pad colour on export); in count mode as Drop.
enum class Remainder { Keep, Drop, Pad };

struct GridSettings {
    GridMode mode = GridMode::Count;
    std::uint32_t across = 1;  // columns (Count) or cell width (CellSize)
    std::uint32_t down = 1;    // rows (Count) or cell height (CellSize)
    std::uint32_t offset_x = 0;
    std::uint32_t offset_y = 0;
    std::uint32_t spacing_x = 0;
    std::uint32_t spacing_y = 0;
    Remainder remainder = Remainder::Keep;
};

struct GridCell {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row = 0;     // 1-based
    std::uint32_t column = 0;  // 1-based
    bool padded = false;       // reaches beyond the image
};

// A grid larger than this is refused: it would be a slip of the keyboard,
// not a layout anyone exports.
inline constexpr std::uint64_t kMaxCells = 1u << 20;

// The cells, row by row, left to right. Fails (with an English usage text)
// when the grid cannot be laid: zero counts or sizes, an offset outside the
// image, or more than kMaxCells cells.
Result<std::vector<GridCell>> generate_grid(std::uint32_t image_width, std::uint32_t image_height,
                                            const GridSettings& settings);

// The default template: the source's stem, then row and column.
inline constexpr std::string_view kDefaultNameTemplate = "{name}_{row}_{col}";

// Checks a naming template: tokens {name}, {index}, {row}, {col}, {x}, {y},
// {width}, {height}; numbers may be zero-padded with ":N" ({index:3} -> 007);
// "{{" and "}}" stand for literal braces.
Result<void> check_name_template(std::string_view name_template);

// The base name (no extension) of one cell. `index` is 1-based.
std::string expand_name(std::string_view name_template, std::string_view stem, std::uint64_t index,
                        const GridCell& cell);

}  // namespace vantilo::layout
