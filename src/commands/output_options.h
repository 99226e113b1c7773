#pragma once
// The optional output settings that export_image (in its config) and
// export_slices (beside defaultQuality, one value for the whole batch) share.
// Every one is absent by default, and absent means the file the program has
// always written.

#include <array>
#include <optional>
#include <string_view>

#include "bridge/args.h"
#include "bridge/json.h"
#include "common/result.h"
#include "imaging/metadata.h"
#include "imaging/output_format.h"
#include "imaging/write.h"

namespace vantilo {

struct OutputOptions {
    std::optional<bool> webp_lossless;      // "webpLossless": true when absent; false is lossy at `quality`
    std::optional<JpegChroma> jpeg_chroma;  // "jpegChroma": "4:4:4" when absent, or "4:2:0"
    std::optional<bool> jpeg_progressive;   // "jpegProgressive": false when absent
    std::optional<bool> png_palette;        // "pngPalette": false when absent
    std::optional<bool> keep_icc;           // "keepIcc": false when absent
    std::optional<bool> keep_exif;          // "keepExif": false when absent

    // The blocks the load step must read from the source.
    MetadataKinds kept_metadata() const;
    // Sets the encoder fields these options name; absent ones keep their
    // defaults. The metadata pointer is the caller's.
    void apply_to(EncoderSettings& settings) const;
};

// The wire keys, in field order: the order of a record's array form too.
inline constexpr std::array<std::string_view, 6> kOutputOptionKeys = {"webpLossless", "jpegChroma", "jpegProgressive",
                                                                      "pngPalette",   "keepIcc",    "keepExif"};

// "4:4:4" or "4:2:0", exactly.
Result<void> read(const Json& value, JpegChroma& out);

// The six keys as fields of a record, after its other fields.
Result<void> read_output_options(wire::RecordReader& record, OutputOptions& out);

// The six keys as top-level arguments; false (with the reader's failure)
// at the first that does not read.
bool read_output_options(wire::ArgReader& reader, OutputOptions& out);

}  // namespace vantilo
