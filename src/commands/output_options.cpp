/*
 * Reads the six optional output settings from JSON and turns them into encoder fields and a
 * metadata choice. An empty optional gets its default only in kept_metadata and apply_to, so the
 * two readers just fill OutputOptions.
 */
#include "commands/output_options.h"

namespace vantilo {

MetadataKinds OutputOptions::kept_metadata() const {
    return MetadataKinds{keep_icc.value_or(false), keep_exif.value_or(false)};
}

// Writes all four fields each time, so an absent option replaces what the settings held; quality
// and metadata stay untouched.
void OutputOptions::apply_to(EncoderSettings& settings) const {
    settings.webp_lossless = webp_lossless.value_or(true);
    settings.jpeg_chroma = jpeg_chroma.value_or(JpegChroma::Full);
    settings.jpeg_progressive = jpeg_progressive.value_or(false);
    settings.png_palette = png_palette.value_or(false);
}

Result<void> read(const Json& value, JpegChroma& out) {
    std::size_t index = 0;
    // The index is cast straight to JpegChroma, so the names must follow enumerator order; on
    // failure `out` is unchanged.
    auto result = wire::read_enum(value, kJpegChromaNames, index);
    if (result)
        out = JpegChroma(index);
    return result;
}

Result<void> read_output_options(wire::RecordReader& record, OutputOptions& out) {
    Result<void> results[] = {
        record.optional(kOutputOptionKeys[0], out.webp_lossless),
        record.optional(kOutputOptionKeys[1], out.jpeg_chroma),
        record.optional(kOutputOptionKeys[2], out.jpeg_progressive),
        record.optional(kOutputOptionKeys[3], out.png_palette),
        record.optional(kOutputOptionKeys[4], out.keep_icc),
        record.optional(kOutputOptionKeys[5], out.keep_exif),
    };
    // All six reads have run by now; the first failure in key order is returned.
    for (const auto& result : results)
        if (!result)
            return result;
    return {};
}

bool read_output_options(wire::ArgReader& reader, OutputOptions& out) {
    reader.optional(kOutputOptionKeys[0], out.webp_lossless);
    reader.optional(kOutputOptionKeys[1], out.jpeg_chroma);
    reader.optional(kOutputOptionKeys[2], out.jpeg_progressive);
    reader.optional(kOutputOptionKeys[3], out.png_palette);
    reader.optional(kOutputOptionKeys[4], out.keep_icc);
    reader.optional(kOutputOptionKeys[5], out.keep_exif);
    return reader.ok();
}

}  // namespace vantilo
