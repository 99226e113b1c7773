// PNG with a palette (colour type 3): the image indexed by our own quantiser
// (quantise.h, the one GIF uses), exactly when it has at most 256 colours.
// The depth is the smallest of 1, 2, 4 and 8 bits that holds the palette,
// every row is left unfiltered (the filters predict sample values, which
// indices are not), and the chunks are written here:
// IHDR, iCCP, eXIf, pHYs, PLTE, tRNS, IDAT, IEND.

#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/codecs/png_chunks.h"
#include "imaging/convert.h"
#include "imaging/quantise.h"

namespace vantilo::codecs {
namespace {

constexpr std::uint8_t kColourTypePalette = 3;
constexpr std::uint8_t kUnitMetre = 1;

unsigned bit_depth_for(std::size_t entries) {
    if (entries <= 2)
        return 1;
    if (entries <= 4)
        return 2;
    if (entries <= 16)
        return 4;
    return 8;
}

}  // namespace

Result<void> encode_png_palette(const DecodedImage& image, ByteSink& out, PngPreset preset, std::optional<double> dpi,
                                MetadataBlocks blocks) {
    if (image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Rgba8)
        return msg::png_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));
    if (image.width == 0 || image.height == 0 || image.width > kPngMaxDimension || image.height > kPngMaxDimension)
        return msg::png_encode("image dimensions out of range for PNG");

    IndexedPixels indexed = index_colours(image, 256);
    unsigned depth = bit_depth_for(indexed.palette.size());
    unsigned per_byte = 8 / depth;
    std::size_t row_bytes = (std::size_t(image.width) * depth + 7) / 8;
    PixelVector<std::uint8_t> filtered((row_bytes + 1) * image.height);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        std::uint8_t* at = filtered.data() + row * (row_bytes + 1);
        at[0] = 0;  // filter type None
        const std::uint8_t* indices = indexed.indices.data() + std::size_t(row) * image.width;
        if (depth == 8) {
            std::memcpy(at + 1, indices, image.width);
            continue;
        }
        // Sub-byte pixels are packed from the most significant bit down,
        // and the bits past the last pixel of a row are zero.
        std::memset(at + 1, 0, row_bytes);
        for (std::uint32_t column = 0; column < image.width; ++column)
            at[1 + column / per_byte] |= std::uint8_t(indices[column] << (8 - depth * (column % per_byte + 1)));
    }

    std::uint8_t header[13];
    put_u32(header, image.width);
    put_u32(header + 4, image.height);
    header[8] = std::uint8_t(depth);
    header[9] = kColourTypePalette;
    header[10] = 0;  // compression method: deflate
    header[11] = 0;  // filter method: adaptive with five types
    header[12] = 0;  // no interlacing

    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> alphas;  // up to the last entry that is not opaque
    for (const PaletteEntry& entry : indexed.palette) {
        palette.insert(palette.end(), entry.begin(), entry.begin() + 3);
        if (entry[3] != 255)
            alphas.push_back(entry[3]);
    }

    Result<void> written = out.write(kPngSignature.data(), kPngSignature.size());
    if (written)
        written = write_chunk(out, "IHDR", header, sizeof header);
    if (written)
        written = write_metadata_chunks(out, blocks);
    if (written && dpi) {
        std::uint8_t physical[9];
        std::uint32_t ppm = pixels_per_metre(*dpi);
        put_u32(physical, ppm);
        put_u32(physical + 4, ppm);
        physical[8] = kUnitMetre;
        written = write_chunk(out, "pHYs", physical, sizeof physical);
    }
    if (written)
        written = write_chunk(out, "PLTE", palette.data(), palette.size());
    if (written && !alphas.empty())
        written = write_chunk(out, "tRNS", alphas.data(), alphas.size());
    if (written)
        written = write_image_data(out, filtered.data(), filtered.size(), deflate_level(preset));
    if (written)
        written = write_chunk(out, "IEND", nullptr, 0);
    if (!written)
        return msg::png_encode(written.error().text);
    return {};
}

}  // namespace vantilo::codecs
