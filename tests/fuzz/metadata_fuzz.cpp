// The reader of colour profiles and EXIF blocks, which walks PNG chunks,
// JPEG markers, WebP chunks and TIFF directories by hand. The first input
// byte picks the container; the rest is the file. Whatever it keeps must be
// a whole profile or a readable EXIF block within the limits, and setting
// the orientation upright must leave everything but that tag alone.

#include <iterator>
#include <span>

#include "fuzz/fuzz_support.h"
#include "imaging/metadata.h"

VANTILO_FUZZ_TARGET(metadata) {
    using namespace vantilo;
    if (size == 0)
        return 0;
    constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Webp, ImageFormat::Tiff};
    ImageFormat format = kFormats[data[0] % std::size(kFormats)];
    std::span<const std::uint8_t> file(data + 1, size - 1);

    EmbeddedMetadata read = read_embedded_metadata(format, file, MetadataKinds{true, true});
    fuzz::check(read.icc.size() <= kMaxIccBytes, "a kept profile is within the limit");
    fuzz::check(read.exif.size() <= kMaxExifBytes, "a kept EXIF block is within the limit");
    if (!read.icc.empty())
        fuzz::check(read.icc.size() >= 132 && (std::size_t(read.icc[0]) << 24 | std::size_t(read.icc[1]) << 16 |
                                               std::size_t(read.icc[2]) << 8 | read.icc[3]) == read.icc.size(),
                    "a kept profile states its own size");
    if (!read.exif.empty()) {
        auto upright = exif_with_upright_orientation(read.exif);
        fuzz::check(upright.size() == read.exif.size(), "the upright block has the same size");
        std::size_t changed = 0;
        for (std::size_t i = 0; i < upright.size(); ++i)
            changed += upright[i] != read.exif[i] ? 1 : 0;
        fuzz::check(changed <= 4, "only the orientation value changes");
        fuzz::check(exif_orientation(upright) == 0 || exif_orientation(upright) == 1, "the orientation is upright");
    }
    (void)icc_colour_space(read.icc);
    return 0;
}
