// Reading a source's colour profile and EXIF block from its container, and
// setting the EXIF orientation upright.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "imaging/detect.h"
#include "imaging/metadata.h"
#include "support/images.h"
#include "support/metadata_fixtures.h"

namespace vantilo {
namespace {

using namespace testing_support;

// The span borrows the string's storage, so the Bytes has to outlive it; the tests below pass
// named locals for that reason.
std::span<const std::uint8_t> bytes_of(const Bytes& file) {
    return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

// The 6 by 4 size is repeated by hand in the webp_with_metadata calls below, so the two have to
// change together.
DecodedImage rgb() { return sample_image(PixelLayout::Rgb8, 6, 4); }

const ByteVector kProfile = icc_profile(600, "RGB ");
// Larger than one JPEG marker holds: libjpeg splits it over three.
const ByteVector kLargeProfile = icc_profile(140000, "RGB ", 7);
const ByteVector kExif = exif_block(6);

// The file with the `nth` (from 0) marker of type `code` cut out.
Bytes without_jpeg_marker(const Bytes& jpeg, std::uint8_t code, int nth) {
    // The walk starts at 2 to pass the two-byte start-of-image marker and needs four readable
    // bytes: 0xFF, the code and a big-endian length. That length counts its own two bytes but not
    // the marker's, so a segment at 2 with length 16 is followed by one at 20. The wanted marker
    // has to come before the scan data, which is not made of such segments.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        auto marker = std::uint8_t(jpeg[at + 1]);
        std::size_t length = std::size_t(std::uint8_t(jpeg[at + 2])) << 8 | std::uint8_t(jpeg[at + 3]);
        // The count drops only when the code matches, because && stops early. With nth 1 the first
        // match lowers it to 0 and the second match is cut out.
        if (marker == code && nth-- == 0)
            return jpeg.substr(0, at) + jpeg.substr(at + 2 + length);
        at += 2 + length;
    }
    // ADD_FAILURE records the failure without returning, which a function with a result needs;
    // FAIL works only in void functions.
    ADD_FAILURE() << "no such marker";
    return jpeg;
}

ByteVector with_declared_size(ByteVector icc, std::uint32_t size) {
    // An ICC profile opens with its own size as a big-endian 32-bit number. Stating 604 writes 00
    // 00 02 5C over a profile that really holds 600 bytes, and the reader is expected to drop it.
    // The argument is a copy, so kProfile keeps its true size.
    icc[0] = std::uint8_t(size >> 24);
    icc[1] = std::uint8_t(size >> 16);
    icc[2] = std::uint8_t(size >> 8);
    icc[3] = std::uint8_t(size);
    return icc;
}

ByteVector truncated_iccp() {
    ByteVector data = iccp_data(kProfile);
    // The cut is made before png_with_chunk wraps the data, so it is the compressed stream that
    // ends early, not the file.
    data.resize(data.size() - 8);
    return data;
}

ByteVector exif_with_directory_outside() {
    ByteVector exif = exif_block(6);
    // Bytes 4 to 7 hold the offset, lowest byte first, so this makes it at least 240; the case
    // relies on the block being shorter than that.
    exif[4] = 0xF0;  // the first directory's offset, little-endian
    return exif;
}

struct ReadCase {
    const char* name;
    // Handed to the reader as it stands, not detected from the bytes, which lets the last case
    // pair PNG bytes with Jpeg.
    ImageFormat format;
    // A function, so each file is built when its test runs and not while the table is being
    // initialised.
    std::function<Bytes()> file;
    std::optional<ByteVector> icc;  // what is read, when anything
    std::optional<ByteVector> exif;
};

// The table copies kProfile, kLargeProfile and kExif during static initialisation, so they have to
// stay defined above it. A JPEG marker carries at most 65519 profile bytes, so 140000 become
// 65519, 65519 and 8962; losing the middle part or cutting at 70000 must lose the whole profile,
// while the EXIF block ahead of the cut survives. The short WebP passes its length of 16
// explicitly because its zero bytes would otherwise end the literal.
const ReadCase kReadCases[] = {
    {"png_iccp", ImageFormat::Png, [] { return png_with_chunk(encode_png(rgb()), "iCCP", iccp_data(kProfile)); },
     kProfile, std::nullopt},
    {"png_iccp_with_a_bad_crc", ImageFormat::Png,
     [] { return png_with_chunk(encode_png(rgb()), "iCCP", iccp_data(kProfile), true); }, std::nullopt, std::nullopt},
    {"png_iccp_stream_cut_short", ImageFormat::Png,
     [] { return png_with_chunk(encode_png(rgb()), "iCCP", truncated_iccp()); }, std::nullopt, std::nullopt},
    {"png_profile_stating_another_size", ImageFormat::Png,
     [] { return png_with_chunk(encode_png(rgb()), "iCCP", iccp_data(with_declared_size(kProfile, 604))); },
     std::nullopt, std::nullopt},
    {"png_exif", ImageFormat::Png, [] { return png_with_chunk(encode_png(rgb()), "eXIf", kExif); }, std::nullopt,
     kExif},
    {"png_exif_big_endian", ImageFormat::Png,
     [] { return png_with_chunk(encode_png(rgb()), "eXIf", exif_block(3, ByteOrder::Big)); }, std::nullopt,
     exif_block(3, ByteOrder::Big)},
    {"png_exif_directory_outside_the_block", ImageFormat::Png,
     [] { return png_with_chunk(encode_png(rgb()), "eXIf", exif_with_directory_outside()); }, std::nullopt,
     std::nullopt},
    {"png_without_blocks", ImageFormat::Png, [] { return encode_png(rgb()); }, std::nullopt, std::nullopt},
    {"jpeg_profile_and_exif", ImageFormat::Jpeg, [] { return jpeg_with_metadata(rgb(), kProfile, kExif); }, kProfile,
     kExif},
    {"jpeg_profile_over_three_markers", ImageFormat::Jpeg, [] { return jpeg_with_metadata(rgb(), kLargeProfile, {}); },
     kLargeProfile, std::nullopt},
    {"jpeg_profile_missing_its_second_marker", ImageFormat::Jpeg,
     [] { return without_jpeg_marker(jpeg_with_metadata(rgb(), kLargeProfile, {}), 0xE2, 1); }, std::nullopt,
     std::nullopt},
    {"jpeg_cut_inside_the_profile", ImageFormat::Jpeg,
     [] { return truncated(jpeg_with_metadata(rgb(), kLargeProfile, kExif), 70000); }, std::nullopt, kExif},
    {"jpeg_grey_profile", ImageFormat::Jpeg,
     [] { return jpeg_with_metadata(sample_image(PixelLayout::Grey8, 5, 5), icc_profile(400, "GRAY"), {}); },
     icc_profile(400, "GRAY"), std::nullopt},
    {"webp_profile_and_exif", ImageFormat::Webp,
     [] { return webp_with_metadata(encode_webp(rgb()), 6, 4, kProfile, kExif); }, kProfile, kExif},
    {"webp_exif_with_the_jpeg_header", ImageFormat::Webp,
     [] {
         // JPEG puts these six bytes before the EXIF data. The case expects plain kExif, so the
         // reader has to strip them from a WebP chunk too.
         ByteVector prefixed = kExif;
         const std::uint8_t header[] = {'E', 'x', 'i', 'f', 0, 0};
         prefixed.insert(prefixed.begin(), std::begin(header), std::end(header));
         return webp_with_metadata(encode_webp(rgb()), 6, 4, {}, prefixed);
     },
     std::nullopt, kExif},
    {"webp_stating_a_size_shorter_than_its_header", ImageFormat::Webp, [] { return Bytes("RIFF\0\0\0\0WEBPVP8X", 16); },
     std::nullopt, std::nullopt},
    {"tiff_profile", ImageFormat::Tiff, [] { return tiff_with_icc(rgb(), kProfile); }, kProfile, std::nullopt},
    {"gif_has_none", ImageFormat::Gif, [] { return encode_gif({GifFrame{rgb()}}); }, std::nullopt, std::nullopt},
    {"png_bytes_read_as_jpeg", ImageFormat::Jpeg,
     [] { return png_with_chunk(encode_png(rgb()), "iCCP", iccp_data(kProfile)); }, std::nullopt, std::nullopt},
};

class ReadMetadata : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadMetadata, KeepsWholeBlocksAndLeavesDamagedOnesOut) {
    const auto& c = GetParam();
    Bytes file = c.file();
    EmbeddedMetadata read = read_embedded_metadata(c.format, bytes_of(file), MetadataKinds{true, true});
    // A block that is absent or damaged is expected as an empty vector, the same result for both.
    EXPECT_EQ(read.icc, c.icc.value_or(ByteVector{}));
    EXPECT_EQ(read.exif, c.exif.value_or(ByteVector{}));

    // Each kind is read only when asked for.
    EmbeddedMetadata profile_only = read_embedded_metadata(c.format, bytes_of(file), MetadataKinds{true, false});
    // Compared with the first read, not with the table, so asking for one kind has to give the
    // same bytes as asking for both.
    EXPECT_EQ(profile_only.icc, read.icc);
    EXPECT_TRUE(profile_only.exif.empty());
    EmbeddedMetadata exif_only = read_embedded_metadata(c.format, bytes_of(file), MetadataKinds{false, true});
    EXPECT_TRUE(exif_only.icc.empty());
    EXPECT_EQ(exif_only.exif, read.exif);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadMetadata, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadMetadata, EveryPrefixOfAFileIsReadWithoutHarm) {
    // Whatever is cut off, the reader stays inside the bytes (the sanitiser
    // build checks that) and keeps only whole blocks.
    const std::pair<ImageFormat, Bytes> files[] = {
        {ImageFormat::Png,
         png_with_chunk(png_with_chunk(encode_png(rgb()), "eXIf", kExif), "iCCP", iccp_data(kProfile))},
        {ImageFormat::Jpeg, jpeg_with_metadata(rgb(), kProfile, kExif)},
        {ImageFormat::Webp, webp_with_metadata(encode_webp(rgb()), 6, 4, kProfile, kExif)},
        {ImageFormat::Tiff, tiff_with_icc(rgb(), kProfile)},
    };
    // Lengths run 0, 7, 14 and so on, staying below the full size.
    for (const auto& [format, file] : files)
        for (std::size_t length = 0; length < file.size(); length += 7) {
            // A copy of its own, not a shorter span over the whole file, where reading too far
            // would still land in valid memory and go unnoticed.
            Bytes prefix = file.substr(0, length);
            EmbeddedMetadata read = read_embedded_metadata(format, bytes_of(prefix), MetadataKinds{true, true});
            // Both outcomes are right, depending on whether the cut falls before or after the
            // block's end; a partial or altered block fails.
            EXPECT_TRUE(read.icc.empty() || read.icc == kProfile) << length;
            EXPECT_TRUE(read.exif.empty() || read.exif == kExif) << length;
        }
}

struct OrientationCase {
    const char* name;
    ByteVector exif;
    // 0 stands for a block without the orientation tag.
    std::uint16_t before;
    ByteVector expected;
};

const OrientationCase kOrientationCases[] = {
    {"little_endian", exif_block(6), 6, exif_block(1)},
    {"big_endian", exif_block(8, ByteOrder::Big), 8, exif_block(1, ByteOrder::Big)},
    {"already_upright", exif_block(1), 1, exif_block(1)},
    {"without_the_tag", exif_block(0), 0, exif_block(0)},
};

class UprightOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(UprightOrientation, SetsTheTagToOneAndNothingElse) {
    const auto& c = GetParam();
    EXPECT_EQ(exif_orientation(c.exif), c.before);
    ByteVector upright = exif_with_upright_orientation(c.exif);
    // Comparing whole blocks also proves that the byte order and the remaining bytes are kept.
    EXPECT_EQ(upright, c.expected);
    // A block without the tag still reads 0 afterwards: the tag is rewritten where present but not
    // added.
    EXPECT_EQ(exif_orientation(upright), c.before == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Blocks, UprightOrientation, testing::ValuesIn(kOrientationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IccColourSpace, ReadsTheHeadersDataColourSpace) {
    EXPECT_EQ(icc_colour_space(icc_profile(200, "RGB ")), IccColourSpace::Rgb);
    EXPECT_EQ(icc_colour_space(icc_profile(200, "GRAY")), IccColourSpace::Grey);
    EXPECT_EQ(icc_colour_space(icc_profile(200, "CMYK")), IccColourSpace::Other);
    // The colour space sits at bytes 16 to 19 of the header, so ten bytes end before it and the
    // answer has to be Other.
    EXPECT_EQ(icc_colour_space(ByteVector(10, 0)), IccColourSpace::Other);
}

}  // namespace
}  // namespace vantilo
