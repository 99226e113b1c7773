// The JPEG header read without libjpeg must never accept a header that
// libjpeg refuses, nor give another size: every case below is put to both.
#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/codecs/decoders.h"
#include "support/header_parity.h"
#include "support/images.h"

namespace vantilo::codecs {
namespace {

using namespace std::string_literals;
using testing_support::expect_header_answers;
using testing_support::HeaderAnswer;

// JPEG stores numbers with the high byte first, so 640 (0x0280) becomes the bytes 02 80. Values
// above 65535 lose their upper bits.
std::string u16(unsigned value) { return {char(value >> 8), char(value)}; }

// A marker segment: the marker, the length (which counts itself) and the data.
std::string segment(unsigned type, const std::string& data) {
    // The length covers its own two bytes but not the marker, so empty data gives 00 02 and the 65
    // bytes of kQuantisation give 00 43. Because a length is written for any type, the marker
    // 0x01, which has none in JPEG, leaves 00 02 behind as stray bytes.
    return "\xff"s + char(type) + u16(unsigned(data.size()) + 2) + data;
}

// The constants from here on are initialised in the order they are written, and kCases is built
// from them, so they must stay above it.
const std::string kStart = "\xff\xd8"s;
// The leading zero selects table 0 with 8-bit entries; 64 entries of 1 follow. The s suffix is
// what keeps that zero: a plain literal would end at it and add nothing.
const std::string kQuantisation = segment(0xdb, "\x00"s + std::string(64, '\x01'));
// One DC table with a single one-bit code.
const std::string kHuffman = segment(0xc4, "\x00\x01"s + std::string(15, '\0') + "\x00"s);

// A frame: precision, height, width, then id, sampling and table per component.
std::string frame(unsigned type, unsigned height, unsigned width, const std::string& components, int precision = 8) {
    // Height comes before width, in the file as in the parameters. The component count is derived
    // from the string at three bytes each, so the nine bytes of kColour give 3; a case that needs
    // a wrong count has to build its segment by hand.
    return segment(type, char(precision) + u16(height) + u16(width) + char(components.size() / 3) + components);
}

// Id 1, sampling 1x1 (one factor in each half of the byte), quantisation table 0.
const std::string kGrey = "\x01\x11\x00"s;
// Component 1 is sampled 2x2 and components 2 and 3 are sampled 1x1, the common layout with halved
// colour resolution.
const std::string kColour = "\x01\x22\x00\x02\x11\x00\x03\x11\x00"s;

// A scan of the given component ids, all with table 0, the full spectrum.
std::string scan(const std::string& ids) {
    // The data opens with the number of components. For the single id 1 it ends up as 01 01 00 00
    // 3f 00, six bytes, and the segment length is 8.
    std::string data(1, char(ids.size()));
    // The s suffix matters here too: a char plus a plain literal would be pointer arithmetic, not
    // a two-byte string.
    for (char id : ids)
        data += id + "\x00"s;
    return segment(0xda, data + "\x00\x3f\x00"s);
}

// jpeg_read_header returns at the scan header, so these two data bytes are never decoded; the end
// marker closes the file.
const std::string kEntropy = "\x12\x34\xff\xd9"s;

std::string header(const std::string& before_frame, const std::string& frame_segment, const std::string& scan_segment) {
    // The caller's extra segments go directly after the start marker, ahead of the tables. Cases
    // that need another order, or a faulty table in place of a good one, join the pieces
    // themselves.
    return kStart + before_frame + kQuantisation + frame_segment + kHuffman + scan_segment + kEntropy;
}

// base must stay the first member: libjpeg hands back a pointer to it, and on_error casts that
// pointer to the whole struct to reach jump.
struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp of libjpeg_size,
// which then yields 1 and skips the read.
void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
void on_message(j_common_ptr, int) {}

// What libjpeg makes of the header, warnings ignored as the decoder ignores them.
std::optional<ImageSize> libjpeg_size(const std::string& file) {
    jpeg_decompress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    // Declared before setjmp and assigned only after the last call in the block that can fail, so
    // it is still empty when on_error jumps back.
    std::optional<ImageSize> size;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), (unsigned long)file.size());
        // TRUE makes a file without an image an error. When the bytes run out, the memory source
        // only warns and supplies an end marker, so it is this flag that turns EndBeforeTheScan
        // and EndsInsideASegment into refusals.
        jpeg_read_header(&cinfo, TRUE);
        size = ImageSize{cinfo.image_width, cinfo.image_height};
    }
    // Reached after success and after a jump alike, so libjpeg's memory is released either way.
    jpeg_destroy_decompress(&cinfo);
    return size;
}

// A file from a real encoder, beside the handmade ones. Neither 17 nor 9 is a multiple of the
// 8-sample block, so a size rounded up to whole blocks would not match.
std::string encoded(PixelLayout layout) {
    auto bytes = testing_support::encode_jpeg(testing_support::sample_image(layout, 17, 9), 90);
    return {bytes.begin(), bytes.end()};
}

// file is a std::string because the bytes contain zeros. In answer, Plain marks headers read
// without libjpeg, Library those left to it and accepted, Refused those left to it and rejected.
struct HeaderCase {
    const char* name;
    std::string file;
    HeaderAnswer answer;
};

// Several faults lie in the arithmetic. FrameLengthOff announces two components but carries one,
// giving length 11 where 14 is due. ScanLengthOff has length 7 where one component needs 8.
// QuantisationTableCutShort holds 71 bytes: one table uses 65 and the 6 left cannot fill another.
// HuffmanCountsPastTheSegment counts five codes with one value byte present. LargestSide and
// TooWide sit on either side of libjpeg's limit of 65500.
const HeaderCase kCases[] = {
    {"EncodedColour", encoded(PixelLayout::Rgb8), HeaderAnswer::Plain},
    {"EncodedGrey", encoded(PixelLayout::Grey8), HeaderAnswer::Plain},
    {"Baseline", header("", frame(0xc0, 480, 640, kColour), scan("\x01\x02\x03")), HeaderAnswer::Plain},
    {"Extended", header("", frame(0xc1, 2, 3, kGrey), scan("\x01")), HeaderAnswer::Plain},
    {"ProgressiveFirstScan", header("", frame(0xc2, 7, 5, kColour), scan("\x01")), HeaderAnswer::Plain},
    {"LargestSide", header("", frame(0xc0, 1, 65500, kGrey), scan("\x01")), HeaderAnswer::Plain},
    {"SegmentsBeforeTheFrame",
     header(segment(0xe0, "JFIF\0\1\2\0\0\1\0\1\0\0"s) + segment(0xe1, "Exif\0\0"s + std::string(300, 'x')) +
                segment(0xfe, "a comment") + segment(0xdd, u16(16)),
            frame(0xc0, 8, 8, kGrey), scan("\x01")),
     HeaderAnswer::Plain},
    {"ApplicationSegmentsWithOddContent",
     header(segment(0xe0, "JFIF\0\7"s) + segment(0xee, "Ad"), frame(0xc0, 8, 8, kGrey), scan("\x01")),
     HeaderAnswer::Plain},
    // Left to libjpeg, which accepts them.
    {"ByteBetweenSegments", kStart + "\x00"s + kQuantisation + frame(0xc0, 8, 8, kGrey) + kHuffman + scan("\x01"),
     HeaderAnswer::Library},
    {"FillBytesBeforeAMarker", kStart + "\xff"s + kQuantisation + frame(0xc0, 8, 8, kGrey) + kHuffman + scan("\x01"),
     HeaderAnswer::Library},
    {"ArithmeticFrame", header("", frame(0xc9, 8, 8, kGrey), scan("\x01")), HeaderAnswer::Library},
    {"MarkerWithoutALength", header(segment(0x01, ""), frame(0xc0, 8, 8, kGrey), scan("\x01")), HeaderAnswer::Library},
    // Left to libjpeg, which refuses them.
    {"ScanOfAComponentTwice", header("", frame(0xc0, 8, 8, kColour), scan("\x01\x01")), HeaderAnswer::Refused},
    {"UnknownMarker", header(segment(0x4f, ""), frame(0xc0, 8, 8, kGrey), scan("\x01")), HeaderAnswer::Refused},
    {"NoStartOfImage", header("", frame(0xc0, 8, 8, kGrey), scan("\x01")).substr(2), HeaderAnswer::Refused},
    {"LosslessFrame", header("", frame(0xc3, 8, 8, kGrey), scan("\x01")), HeaderAnswer::Refused},
    {"TwelveBitPrecision", header("", frame(0xc0, 8, 8, kGrey, 12), scan("\x01")), HeaderAnswer::Refused},
    {"ZeroWidth", header("", frame(0xc0, 8, 0, kGrey), scan("\x01")), HeaderAnswer::Refused},
    {"TooWide", header("", frame(0xc0, 8, 65501, kGrey), scan("\x01")), HeaderAnswer::Refused},
    {"SamplingFactorFive", header("", frame(0xc0, 8, 8, "\x01\x51\x00"s), scan("\x01")), HeaderAnswer::Refused},
    {"FrameCutShort", kStart + kQuantisation + segment(0xc0, "\x08\x00\x08"s) + kHuffman + scan("\x01"),
     HeaderAnswer::Refused},
    {"ScanCutShort", header("", frame(0xc0, 8, 8, kGrey), segment(0xda, "")), HeaderAnswer::Refused},
    {"FrameLengthOff", header("", segment(0xc0, "\x08"s + u16(8) + u16(8) + "\x02\x01\x11\x00"s), scan("\x01")),
     HeaderAnswer::Refused},
    {"TwoFrames", header(frame(0xc0, 8, 8, kGrey), frame(0xc0, 8, 8, kGrey), scan("\x01")), HeaderAnswer::Refused},
    {"ScanOfAnUnknownComponent", header("", frame(0xc0, 8, 8, kGrey), scan("\x07")), HeaderAnswer::Refused},
    {"ScanLengthOff", header("", frame(0xc0, 8, 8, kGrey), segment(0xda, "\x01\x01\x00\x00\x3f"s)),
     HeaderAnswer::Refused},
    {"ScanBeforeTheFrame", kStart + kQuantisation + kHuffman + scan("\x01") + frame(0xc0, 8, 8, kGrey),
     HeaderAnswer::Refused},
    {"QuantisationTableIndexFour",
     kStart + segment(0xdb, "\x04"s + std::string(64, '\x01')) + frame(0xc0, 8, 8, kGrey) + kHuffman + scan("\x01"),
     HeaderAnswer::Refused},
    {"QuantisationTableCutShort",
     kStart + segment(0xdb, "\x00"s + std::string(70, '\x01')) + frame(0xc0, 8, 8, kGrey) + kHuffman + scan("\x01"),
     HeaderAnswer::Refused},
    {"HuffmanTableIndexFour",
     kStart + kQuantisation + frame(0xc0, 8, 8, kGrey) + segment(0xc4, "\x04\x01"s + std::string(15, '\0') + "\x00"s) +
         scan("\x01"),
     HeaderAnswer::Refused},
    {"HuffmanCountsPastTheSegment",
     kStart + kQuantisation + frame(0xc0, 8, 8, kGrey) + segment(0xc4, "\x00\x05"s + std::string(15, '\0') + "\x00"s) +
         scan("\x01"),
     HeaderAnswer::Refused},
    {"RestartIntervalLengthOff", header(segment(0xdd, "\x10"s), frame(0xc0, 8, 8, kGrey), scan("\x01")),
     HeaderAnswer::Refused},
    {"EndBeforeTheScan", kStart + kQuantisation + frame(0xc0, 8, 8, kGrey) + "\xff\xd9"s, HeaderAnswer::Refused},
    {"EndsInsideASegment", (kStart + kQuantisation + frame(0xc0, 8, 8, kGrey)).substr(0, 40), HeaderAnswer::Refused},
};

class JpegPlainHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(JpegPlainHeader, AnswersOnlyWhereLibjpegAgrees) {
    const HeaderCase& c = GetParam();
    MemorySource source({reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size()});
    // C++ leaves the order of evaluating arguments open and two of them read the same source, so
    // neither read may rely on the other having gone first.
    expect_header_answers(jpeg::read_plain_size(source), libjpeg_size(c.file), jpeg::read_size(source), c.answer);
}

// The case name becomes the end of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JpegPlainHeader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vantilo::codecs
