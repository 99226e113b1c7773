/*
 * Opens an image file once and settles its format, then reads the header's size on request from
 * that same open file; each failing step returns at once with its stage.
 */
#include "imaging/probe.h"

#include <optional>
#include <utility>

#include "imaging/codecs/decoders.h"

namespace vantilo {

Result<ProbedImageFile, ProbeFailure> probe_image_file(const std::string& path) {
    auto file = SourceFile::open(path);
    if (!file)
        return Unexpected(ProbeFailure{ProbeStage::Open, file.error().text});
    std::optional<ImageFormat> format = format_from_extension(path);
    auto leading = file->read_leading(kSignatureLength);
    if (!leading)
        return Unexpected(ProbeFailure{ProbeStage::ReadLeading, leading.error().text});
    // Overwrites the extension's guess only on a match, so a PNG named photo.jpg goes on as PNG.
    if (auto detected = format_from_signature(*leading))
        format = detected;
    if (!format)
        return Unexpected(ProbeFailure{ProbeStage::Unrecognised, {}});
    return ProbedImageFile{std::move(file).value(), *format};
}

Result<ImageSize, ProbeFailure> read_header_size(const ProbedImageFile& probed) {
    // Works from the open descriptor, not the path, so renaming or replacing the file after the
    // probe cannot mix two files.
    codecs::FileSource source(probed.file.fd(), probed.file.size());
    auto size = codecs::read_size(probed.format, source);
    if (!size)
        return Unexpected(ProbeFailure{ProbeStage::Header, size.error().cause});
    return ImageSize{size->width, size->height};
}

}  // namespace vantilo
