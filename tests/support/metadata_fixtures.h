#pragma once
// Colour profiles and EXIF blocks with known bytes, files that carry them,
// and the same blocks read back from written files with the reference
// libraries (libjpeg's own profile reader, libtiff) or by walking the
// container, so that the tests do not read them with our own reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"
#include "support/images.h"

namespace vantilo::testing_support {

using ByteVector = std::vector<std::uint8_t>;

// A profile of `size` bytes (a multiple of 4, at least 132) with a header
// that readers accept: the size, version 4.3, class "mntr", the colour space
// ("RGB ", "GRAY", "CMYK"), PCS "XYZ ", "acsp", the D50 illuminant, no tags;
// the rest is a pattern that depends on `seed`, so two profiles differ.
ByteVector icc_profile(std::size_t size, std::string_view colour_space, std::uint8_t seed = 1);

// A TIFF structure as EXIF carries it, little- or big-endian: a first
// directory with Make ("Cam") and, unless 0, Orientation.
enum class ByteOrder { Little, Big };
ByteVector exif_block(std::uint16_t orientation, ByteOrder order = ByteOrder::Little);

// Files carrying blocks. JPEG: 8-bit grey or RGB, the profile written by
// libjpeg (split over APP2 markers as needed), EXIF in APP1.
Bytes jpeg_with_metadata(const DecodedImage& image, const ByteVector& icc, const ByteVector& exif);
// A PNG with one more chunk right after IHDR; its CRC spoiled on request.
Bytes png_with_chunk(const Bytes& png, const std::string& type, const ByteVector& data, bool bad_crc = false);
// The data of an iCCP chunk: a name, NUL, method 0, the zlib stream.
ByteVector iccp_data(const ByteVector& icc);
// A still WebP (from encode_webp) in the extended layout with ICCP and EXIF.
Bytes webp_with_metadata(const Bytes& still, std::uint32_t width, std::uint32_t height, const ByteVector& icc,
                         const ByteVector& exif);
// An 8-bit RGB or grey TIFF with the profile in tag 34675.
Bytes tiff_with_icc(const DecodedImage& image, const ByteVector& icc);

// --- Reading back -----------------------------------------------------------

// The profile and EXIF of a PNG (iCCP inflated, eXIf), nothing when absent.
std::optional<ByteVector> png_icc(const Bytes& png);
std::optional<ByteVector> png_exif(const Bytes& png);

// What a JPEG holds before its first scan, read with libjpeg: the profile
// (jpeg_read_icc_profile), the EXIF block after "Exif\0\0", the number of
// APP2 markers, and the frame's start-of-frame marker code and each
// component's sampling factors (0x22 is 2 x 2).
struct JpegInfo {
    std::optional<ByteVector> icc;
    std::optional<ByteVector> exif;
    int app2_markers = 0;
    int frame_marker = 0;  // 0xC0 baseline, 0xC2 progressive
    std::vector<std::uint8_t> sampling;
};
JpegInfo jpeg_info(const Bytes& jpeg);

// The chunks of a WebP file after "RIFF", size, "WEBP": FourCC and data.
struct RiffChunk {
    std::string type;
    ByteVector data;
};
std::vector<RiffChunk> webp_chunks(const Bytes& webp);

// The profile of a TIFF's first directory, read with libtiff.
std::optional<ByteVector> tiff_icc(const Bytes& tiff);

}  // namespace vantilo::testing_support
