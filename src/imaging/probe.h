#pragma once
// The first step of every read of an image file: open it and settle its
// format, by the signature in its leading bytes when they carry a known one,
// else by the extension of its name; then, when asked, the size its header
// states. The probe makes no failure texts: it says at which stage it stopped
// and passes on the cause in the operating system's or the codec's own words,
// and each caller turns that into its own text.

#include <string>

#include "common/result.h"
#include "imaging/detect.h"
#include "imaging/resize_options.h"
#include "imaging/source_file.h"

namespace vantilo {

enum class ProbeStage {
    Open,          // the file did not open, or is not a regular file
    ReadLeading,   // its leading bytes could not be read
    Unrecognised,  // neither its signature nor its extension names a format (no cause)
    Header,        // its header could not be read, or its format has no decoder
};

struct ProbeFailure {
    ProbeStage stage;
    std::string cause;
};

// An opened image file and the format its content, else its name, implies.
struct ProbedImageFile {
    SourceFile file;
    ImageFormat format;
};

// Opens `path` and detects its format. A recognised signature beats the
// extension; without one, the extension's format is taken. Fails at stage
// Open, ReadLeading or Unrecognised.
Result<ProbedImageFile, ProbeFailure> probe_image_file(const std::string& path);

// The width and height the file's header states, read without decoding any
// pixels. Fails at stage Header with the codec's cause ("The image format X
// is not supported" for a format the program cannot read).
Result<ImageSize, ProbeFailure> read_header_size(const ProbedImageFile& probed);

}  // namespace vantilo
