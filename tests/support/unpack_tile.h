#pragma once
// The page's side of the tile route, for the tests: inflates a packed tile
// and undoes its filter, back to rows of 8-bit RGBA.

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantilo::testing_support {

struct UnpackedTile {
    unsigned channels = 0;  // as sent: 3 (RGB) or 4 (RGBA)
    std::string rgba;       // width x height x 4 bytes
};

// Nothing when the bytes are not one zlib stream of width x height pixels of
// three or four samples.
inline std::optional<UnpackedTile> unpack_tile(std::string_view packed, std::uint32_t width, std::uint32_t height) {
    const std::size_t pixels = std::size_t(width) * height;
    std::string filtered(pixels * 4, '\0');
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::size_t size = 0;
    if (!inflater || libdeflate_zlib_decompress(inflater.get(), packed.data(), packed.size(), filtered.data(),
                                                filtered.size(), &size) != LIBDEFLATE_SUCCESS)
        return std::nullopt;
    UnpackedTile tile;
    tile.channels = pixels != 0 && size == pixels * 3 ? 3 : pixels != 0 && size == pixels * 4 ? 4 : 0;
    if (tile.channels == 0)
        return std::nullopt;
    tile.rgba.assign(pixels * 4, char(0xff));
    std::size_t in = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t out = (std::size_t(y) * width + x) * 4;
            for (unsigned c = 0; c < tile.channels; ++c, ++in) {
                const auto left = x == 0 ? std::uint8_t(0) : std::uint8_t(tile.rgba[out - 4 + c]);
                tile.rgba[out + c] = char(std::uint8_t(std::uint8_t(filtered[in]) + left));
            }
        }
    }
    return tile;
}

}  // namespace vantilo::testing_support
