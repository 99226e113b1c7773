#pragma once
// The web view's side of the tile route, for the tests: reads a tile's PNG
// with the program's own decoder, back to rows of 8-bit RGBA.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imaging/codecs/decoders.h"

namespace vantilo::testing_support {

struct UnpackedTile {
    unsigned channels = 0;  // as sent: 3 (RGB) or 4 (RGBA)
    std::string rgba;       // width x height x 4 bytes
};

// Nothing when the bytes are not a PNG of width x height 8-bit RGB or RGBA
// pixels.
inline std::optional<UnpackedTile> unpack_tile(std::string_view png, std::uint32_t width, std::uint32_t height) {
    auto decoded = codecs::png::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    if (!decoded || decoded->width != width || decoded->height != height)
        return std::nullopt;
    UnpackedTile tile;
    tile.channels = decoded->layout == PixelLayout::Rgb8 ? 3 : decoded->layout == PixelLayout::Rgba8 ? 4 : 0;
    if (tile.channels == 0)
        return std::nullopt;
    const auto samples = decoded->u8();
    tile.rgba.assign(std::size_t(width) * height * 4, char(0xff));
    for (std::size_t pixel = 0; pixel < std::size_t(width) * height; ++pixel)
        for (unsigned c = 0; c < tile.channels; ++c)
            tile.rgba[pixel * 4 + c] = char(samples[pixel * tile.channels + c]);
    return tile;
}

}  // namespace vantilo::testing_support
