#pragma once
// The colour profile and the EXIF block a source file carries, read from its
// container without decoding any pixels, so that an export can write them
// again. Reading only walks the file's chunk, marker or tag structure and
// copies at most the two blocks, each within its limit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/detect.h"

namespace vantilo {

// The largest profile kept: what a JPEG can carry, 255 APP2 markers of
// 65,519 profile bytes each. Profiles in the wild stay far below it.
inline constexpr std::size_t kMaxIccBytes = 255 * 65519;
// The largest EXIF block kept: what one JPEG APP1 marker holds after its
// "Exif\0\0" header (65,533 bytes of content). Cameras write their EXIF into
// such a marker, so a real block always fits.
inline constexpr std::size_t kMaxExifBytes = 65533 - 6;

struct EmbeddedMetadata {
    // A whole ICC profile whose header states its own length and carries the
    // "acsp" signature, or empty.
    std::vector<std::uint8_t> icc;
    // The EXIF block as a TIFF structure ("II*\0" or "MM\0*" first, offsets
    // counted from there) whose first directory lies inside it, or empty.
    std::vector<std::uint8_t> exif;
};

// Which blocks a caller wants read.
struct MetadataKinds {
    bool icc = false;
    bool exif = false;
};

// Reads the wanted blocks of `file`, a whole file of `format`: PNG (iCCP,
// eXIf), JPEG (APP2 ICC_PROFILE markers in sequence, APP1 Exif), WebP (ICCP,
// EXIF) and TIFF (the profile of the first directory, tag 34675). Never
// fails: a block that is damaged, incomplete or over its limit is left out,
// and so is everything the other formats might hold. A TIFF file's EXIF lives
// in a directory of the file itself rather than in a block, and is not read.
EmbeddedMetadata read_embedded_metadata(ImageFormat format, std::span<const std::uint8_t> file, MetadataKinds wanted);

// The colour space a profile's header names: colour pictures need an RGB
// profile and grey ones a grey profile, so a profile of any other space
// (CMYK, Lab, ...) fits nothing the program writes.
enum class IccColourSpace { Rgb, Grey, Other };
IccColourSpace icc_colour_space(std::span<const std::uint8_t> icc);

// The EXIF block with the orientation tag of its first directory set to 1
// (top-left): the program never turns pixels, so a kept block must not ask a
// viewer to. A block without the tag comes back unchanged.
std::vector<std::uint8_t> exif_with_upright_orientation(std::span<const std::uint8_t> exif);

// The orientation tag of the first directory, or 0 when there is none.
std::uint16_t exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace vantilo
