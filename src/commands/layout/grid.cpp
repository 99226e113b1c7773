/*
 * Splits an image into a grid of rectangles and builds a file name for a cell from a template.
 * generate_grid lays out columns and rows separately with lay_axis, then combines them into cells.
 * check_name_template and expand_name walk a template by the same rules and share read_token, so a
 * template that passes the check expands without leftover tokens. The check is a separate call:
 * expand_name reports no errors and copies what it cannot read. No state is kept between calls.
 */
#include "commands/layout/grid.h"

#include <algorithm>
#include <charconv>

namespace vantilo::layout {
namespace {

struct Span {
    std::uint32_t start;
    std::uint32_t size;
    bool padded;
};

Unexpected<Failure> usage(std::string text) { return Unexpected(Failure{std::move(text)}); }

// The cells along one axis of `length` pixels.
Result<std::vector<Span>> lay_axis(std::uint64_t length, const GridSettings& settings, std::uint32_t amount,
                                   std::uint32_t offset, std::uint32_t spacing, const char* axis) {
    if (amount == 0)
        return usage(std::string("the ") + axis + " count or size must be at least 1");
    if (offset >= length)
        return usage(std::string("the ") + axis + " offset lies outside the image");
    std::uint64_t available = length - offset;
    std::vector<Span> spans;
    if (settings.mode == GridMode::Count) {
        // Widened before the product, since a large count times a large spacing can exceed 32
        // bits.
        std::uint64_t gaps = std::uint64_t(amount - 1) * spacing;
        // The first test also guards the unsigned subtraction in the second, which would wrap if
        // the gaps were larger than the space. A cell size of 0 is refused, so each cell has at
        // least one pixel.
        if (gaps >= available || (available - gaps) / amount == 0)
            return usage(std::string("the image is too small for ") + std::to_string(amount) + " cells " + axis);
        // For 101 pixels, 3 cells and a spacing of 5, the gaps take 10 and each cell gets 91 / 3 =
        // 30. The starts are 0, 35 and 70, and the 1 pixel left over goes to the last cell under
        // Keep or stays uncovered otherwise.
        std::uint64_t cell = (available - gaps) / amount;
        std::uint64_t leftover = available - gaps - cell * amount;
        for (std::uint32_t i = 0; i < amount; ++i) {
            std::uint64_t start = offset + i * (cell + spacing);
            std::uint64_t size = cell;
            if (i + 1 == amount && settings.remainder == Remainder::Keep)
                size += leftover;
            spans.push_back({std::uint32_t(start), std::uint32_t(size), false});
        }
        return spans;
    }
    std::uint64_t step = std::uint64_t(amount) + spacing;
    for (std::uint64_t start = offset; start < length; start += step) {
        if (start + amount <= length) {
            spans.push_back({std::uint32_t(start), amount, false});
            continue;
        }
        // Only a cell that crosses the far edge gets here. With 100 pixels and cells of 40 without
        // spacing, the one at 80 becomes 20 wide under Keep, stays 40 and is marked padded under
        // Pad, and is dropped in the remaining mode.
        if (settings.remainder == Remainder::Keep)
            spans.push_back({std::uint32_t(start), std::uint32_t(length - start), false});
        else if (settings.remainder == Remainder::Pad)
            spans.push_back({std::uint32_t(start), amount, true});
    }
    // Happens when the first cell already crosses the edge and the remainder is dropped.
    if (spans.empty())
        return usage(std::string("no whole cell fits the image ") + axis);
    return spans;
}

// Parses "{token}" or "{token:N}" starting at `text[0] == '{'`; returns the
// length consumed, or 0 when it is not a valid token.
struct Token {
    // A view into the template, so a token must not outlive the text it was read from.
    std::string_view name;
    int width = 0;
    std::size_t length = 0;
};

Token read_token(std::string_view text) {
    auto close = text.find('}');
    if (close == std::string_view::npos)
        return {};
    std::string_view inner = text.substr(1, close - 1);
    Token token;
    token.length = close + 1;
    auto colon = inner.find(':');
    token.name = inner.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view digits = inner.substr(colon + 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), token.width);
        // from_chars accepts a minus sign and stops at the first character that is not a digit,
        // hence the tests for a negative width and for unread text. "{index:3}" passes;
        // "{index:}", "{index:3a}" and "{index:13}" do not.
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || token.width < 0 ||
            token.width > 12)
            return {};
    }
    static constexpr std::string_view kNames[] = {"name", "index", "row", "col", "x", "y", "width", "height"};
    if (std::find(std::begin(kNames), std::end(kNames), token.name) == std::end(kNames))
        return {};
    // The name is text and takes no width, so "{name:3}" is not a token.
    if (token.name == "name" && colon != std::string_view::npos)
        return {};
    return token;
}

std::string padded_number(std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    // The width is a minimum: 7 at width 3 becomes "007", while 1234 stays whole.
    if (int(digits.size()) < width)
        digits.insert(0, std::size_t(width) - digits.size(), '0');
    return digits;
}

}  // namespace

Result<std::vector<GridCell>> generate_grid(std::uint32_t image_width, std::uint32_t image_height,
                                            const GridSettings& settings) {
    if (image_width == 0 || image_height == 0)
        return usage("the image is empty");
    auto columns = lay_axis(image_width, settings, settings.across, settings.offset_x, settings.spacing_x, "across");
    if (!columns)
        return Unexpected(columns.error());
    auto rows = lay_axis(image_height, settings, settings.down, settings.offset_y, settings.spacing_y, "down");
    if (!rows)
        return Unexpected(rows.error());
    // Counted in 64 bits and before the cells are reserved, so an oversized grid is refused
    // without allocating them.
    if (std::uint64_t(columns->size()) * rows->size() > kMaxCells)
        return usage("the grid has more than " + std::to_string(kMaxCells) + " cells");
    std::vector<GridCell> cells;
    cells.reserve(columns->size() * rows->size());
    for (std::size_t r = 0; r < rows->size(); ++r) {
        for (std::size_t c = 0; c < columns->size(); ++c) {
            const Span& across = (*columns)[c];
            const Span& down = (*rows)[r];
            // Cells come out row by row, with row and column counted from 1. A cell is marked
            // padded when it runs past the image on either axis.
            cells.push_back({across.start, down.start, across.size, down.size, std::uint32_t(r + 1),
                             std::uint32_t(c + 1), across.padded || down.padded});
        }
    }
    return cells;
}

Result<void> check_name_template(std::string_view name_template) {
    if (name_template.find_first_not_of(" \t") == std::string_view::npos)
        return usage("the name template is empty");
    for (std::size_t i = 0; i < name_template.size(); ++i) {
        char ch = name_template[i];
        // Doubled braces are tested before tokens, so "{{row}}" yields the literal text "{row}".
        // expand_name has to keep the same order, or the check would accept templates that expand
        // differently.
        if ((ch == '{' || ch == '}') && i + 1 < name_template.size() && name_template[i + 1] == ch) {
            ++i;
            continue;
        }
        if (ch == '}')
            return usage("unmatched '}' in the name template");
        if (ch == '{') {
            Token token = read_token(name_template.substr(i));
            if (token.length == 0)
                return usage("unknown token in the name template at \"" + std::string(name_template.substr(i)) +
                             "\" (known: {name} {index} {row} {col} {x} {y} {width} {height}, numbers as {index:3})");
            // Stops on the closing brace; the loop's own increment then moves past it.
            i += token.length - 1;
        }
    }
    return {};
}

std::string expand_name(std::string_view name_template, std::string_view stem, std::uint64_t index,
                        const GridCell& cell) {
    std::string name;
    for (std::size_t i = 0; i < name_template.size(); ++i) {
        char ch = name_template[i];
        if ((ch == '{' || ch == '}') && i + 1 < name_template.size() && name_template[i + 1] == ch) {
            name += ch;
            ++i;
            continue;
        }
        if (ch != '{') {
            name += ch;
            continue;
        }
        Token token = read_token(name_template.substr(i));
        // A brace that opens no valid token is copied as it stands, and so is a lone '}' above;
        // check_name_template refuses both.
        if (token.length == 0) {
            name += ch;
            continue;
        }
        // With the stem "cat" and index 7, "{name}_{index:3}" expands to "cat_007". The stem is
        // inserted as it is, and braces inside it are not expanded.
        i += token.length - 1;
        if (token.name == "name")
            name += stem;
        else if (token.name == "index")
            name += padded_number(index, token.width);
        else if (token.name == "row")
            name += padded_number(cell.row, token.width);
        else if (token.name == "col")
            name += padded_number(cell.column, token.width);
        else if (token.name == "x")
            name += padded_number(cell.x, token.width);
        else if (token.name == "y")
            name += padded_number(cell.y, token.width);
        else if (token.name == "width")
            name += padded_number(cell.width, token.width);
        else if (token.name == "height")
            name += padded_number(cell.height, token.width);
    }
    return name;
}

}  // namespace vantilo::layout
