// The PNG header read without libpng must never accept a header that libpng
// refuses, nor give another size: every case below is put to both.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "imaging/codecs/decoders.h"
#include "support/header_parity.h"

namespace vantilo::codecs {
namespace {

using namespace std::string_literals;
using testing_support::expect_header_answers;
using testing_support::HeaderAnswer;

// PNG numbers are big-endian as well: 45455 becomes 00 00 b1 8f.
std::string u32(std::uint32_t value) { return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)}; }

// A chunk with its length and a CRC by zlib, or a wrong one.
std::string chunk(const std::string& type, const std::string& data, bool good_crc = true) {
    // The CRC covers the type and the data but not the length, so these two are joined first.
    std::string body = type + data;
    auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    // The length counts the data alone, so an empty chunk says 0 yet takes 12 bytes. Flipping the
    // lowest bit guarantees a CRC that differs from the right one.
    return u32(std::uint32_t(data.size())) + body + u32(good_crc ? crc : crc ^ 1);
}

std::string ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace = 0,
                 int compression = 0) {
    // The file order is depth, colour type, compression, filter, interlacing, unlike the parameter
    // order; the filter byte is fixed at 0. The data is 13 bytes, which is why ShortIhdr, with 12,
    // is built through chunk.
    return chunk("IHDR", u32(width) + u32(height) +
                             std::string{char(depth), char(colour), char(compression), 0, char(interlace)});
}

// No s suffix is needed, since none of the eight bytes is zero. The P also ends the hex escape, as
// it is not a hex digit.
const std::string kSignature = "\x89PNG\r\n\x1a\n";
// The start of an image data chunk: libpng stops reading the header there.
const std::string kImageData = chunk("IDAT", std::string(16, '\0'));

// Borrows the file's bytes, so the string must outlive the read. offset is the position of the
// next byte and stays within the size.
struct Memory {
    const std::string* bytes;
    std::size_t offset = 0;
};

// libpng expects the full length or no return at all. The check therefore comes before the copy,
// and png_error leaves through fail without moving offset.
void read_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* memory = static_cast<Memory*>(png_get_io_ptr(png));
    if (memory->offset + length > memory->bytes->size())
        png_error(png, "unexpected end of file");
    std::memcpy(out, memory->bytes->data() + memory->offset, length);
    memory->offset += length;
}

// Returning lets libpng carry on after a warning, so faults it merely warns about still count as
// accepted.
void quiet(png_structp, png_const_charp) {}
// libpng's error handler must not return; this one goes back to the setjmp in libpng_size and
// drops the message.
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// What libpng makes of the header, with the program's dimension limits.
std::optional<ImageSize> libpng_size(const std::string& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    png_infop info = png_create_info_struct(png);
    Memory memory{&file};
    png_set_read_fn(png, &memory, read_memory);
    // Must come before png_read_info, which checks the size against the limits. libpng's usual
    // default of 1000000 a side would refuse LargestSide.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // Stays empty if fail jumps back, because the assignment below comes after the read has
    // succeeded.
    std::optional<ImageSize> size;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_read_info(png, info);
        size = ImageSize{png_get_image_width(png, info), png_get_image_height(png, info)};
    }
    // Runs on both paths and frees the info struct together with the read struct.
    png_destroy_read_struct(&png, &info, nullptr);
    return size;
}

// The unnamed namespace keeps this type apart from the one of the same name in the JPEG tests.
struct HeaderCase {
    const char* name;
    std::string file;
    HeaderAnswer answer;
};

// TooWide is one more than LargestSide: 0x80000000 against 0x7fffffff. BadIhdrCrc calls chunk
// directly because ihdr cannot ask for a wrong CRC. EndsInsideAChunk cuts a 15-byte chunk to 9,
// leaving the length, the type and one byte of data. ImageDataLongerThanTheImage puts 4 MiB of
// data behind a single pixel, which the header alone does not contradict.
const HeaderCase kCases[] = {
    {"Rgba", kSignature + ihdr(640, 480, 8, 6) + kImageData, HeaderAnswer::Plain},
    {"SixteenBitGreyInterlaced", kSignature + ihdr(3, 5, 16, 0, 1) + kImageData, HeaderAnswer::Plain},
    {"LargestSide", kSignature + ihdr(0x7fffffff, 1, 8, 2) + kImageData, HeaderAnswer::Plain},
    {"ImageDataLongerThanTheImage", kSignature + ihdr(1, 1, 8, 6) + chunk("IDAT", std::string(4 << 20, '\0')),
     HeaderAnswer::Plain},
    {"CommonAncillaryChunks",
     kSignature + ihdr(33, 7, 8, 2) + chunk("sRGB", "\0"s) + chunk("gAMA", u32(45455)) +
         chunk("pHYs", u32(2835) + u32(2835) + "\1") + chunk("tEXt", "Software\0test"s) + kImageData,
     HeaderAnswer::Plain},
    // Faults libpng only warns about.
    {"AncillaryChunkWithBadContent", kSignature + ihdr(8, 8, 8, 6) + chunk("pHYs", "x") + kImageData,
     HeaderAnswer::Plain},
    {"TextWithoutKeyword", kSignature + ihdr(8, 8, 8, 6) + chunk("tEXt", "") + kImageData, HeaderAnswer::Plain},
    // Left to libpng, which accepts them.
    {"AncillaryChunkWithBadCrc", kSignature + ihdr(8, 8, 8, 6) + chunk("gAMA", u32(45455), false) + kImageData,
     HeaderAnswer::Library},
    {"Palette", kSignature + ihdr(8, 8, 8, 3) + chunk("PLTE", std::string(6, '\0')) + kImageData,
     HeaderAnswer::Library},
    {"OtherAncillaryChunk", kSignature + ihdr(8, 8, 8, 6) + chunk("bKGD", std::string(6, '\0')) + kImageData,
     HeaderAnswer::Library},
    // Left to libpng, which refuses them.
    {"BadIhdrCrc", kSignature + chunk("IHDR", u32(8) + u32(8) + "\x08\x06\0\0\0"s, false) + kImageData,
     HeaderAnswer::Refused},
    {"ZeroWidth", kSignature + ihdr(0, 8, 8, 6) + kImageData, HeaderAnswer::Refused},
    {"TooWide", kSignature + ihdr(0x80000000u, 8, 8, 6) + kImageData, HeaderAnswer::Refused},
    {"OddDepth", kSignature + ihdr(8, 8, 3, 0) + kImageData, HeaderAnswer::Refused},
    {"LowDepthColour", kSignature + ihdr(8, 8, 4, 2) + kImageData, HeaderAnswer::Refused},
    {"UnknownColourType", kSignature + ihdr(8, 8, 8, 5) + kImageData, HeaderAnswer::Refused},
    {"UnknownInterlacing", kSignature + ihdr(8, 8, 8, 6, 2) + kImageData, HeaderAnswer::Refused},
    {"UnknownCompression", kSignature + ihdr(8, 8, 8, 6, 0, 1) + kImageData, HeaderAnswer::Refused},
    {"ShortIhdr", kSignature + chunk("IHDR", std::string(12, '\1')) + kImageData, HeaderAnswer::Refused},
    {"EndsAfterIhdr", kSignature + ihdr(8, 8, 8, 6), HeaderAnswer::Refused},
    {"EndsInsideAChunk", kSignature + ihdr(8, 8, 8, 6) + chunk("tEXt", "a\0b"s).substr(0, 9), HeaderAnswer::Refused},
    {"EndBeforeImageData", kSignature + ihdr(8, 8, 8, 6) + chunk("IEND", ""), HeaderAnswer::Refused},
    {"UnknownCriticalChunk", kSignature + ihdr(8, 8, 8, 6) + chunk("ABCD", "") + kImageData, HeaderAnswer::Refused},
    {"ChunkOverTheLengthLimit", kSignature + ihdr(8, 8, 8, 6) + u32(8000001) + "tEXt", HeaderAnswer::Refused},
    {"BadSignature", "\x89PNG\r\n\x1a\r" + ihdr(8, 8, 8, 6) + kImageData, HeaderAnswer::Refused},
};

class PngPlainHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(PngPlainHeader, AnswersOnlyWhereLibpngAgrees) {
    const HeaderCase& c = GetParam();
    MemorySource source({reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size()});
    // libpng_size works from the string with its own offset, so the reference answer does not
    // depend on source.
    expect_header_answers(png::read_plain_size(source), libpng_size(c.file), png::read_size(source), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngPlainHeader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

#if defined(__unix__)
std::uint64_t peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in units of 1024 bytes. It is a high-water mark: it never falls, so a
    // buffer already freed still shows.
    return std::uint64_t(usage.ru_maxrss) * 1024;
}

// libpng takes a chunk's declared length as the size of its buffer: a text
// chunk of 1.6 GB in a file of 60 bytes must end at the file's end without
// that buffer.
TEST(PngDeclaredLengths, AChunkLongerThanTheFileGetsNoBufferOfItsSize) {
    // Only three of the 1600000000 declared data bytes are present, and no CRC follows.
    const std::string file = kSignature + ihdr(4, 4, 8, 6) + u32(1600000000) + "tEXtabc";
    MemorySource source({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    // Taken after the file is built and before either read, so the difference at the end covers
    // both read_size and decode.
    const std::uint64_t before = peak_resident_bytes();
    auto size = png::read_size(source);
    // ASSERT ends the test here if a size came back, so error() is asked only when there is an
    // error.
    ASSERT_FALSE(size);
    // The cause is compared too, since a failure for some other reason would not show that the
    // read got as far as the end of the file.
    EXPECT_EQ(size.error().cause, "unexpected end of file");
    // Decoding is checked separately from reading the size, as it has to pass the same chunk.
    auto decoded = png::decode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().cause, "unexpected end of file");
    // 256 << 20 is 268435456 bytes, room for ordinary working memory but about a sixth of the
    // declared length. The unsigned subtraction cannot wrap, because the peak never falls.
    EXPECT_LT(peak_resident_bytes() - before, std::uint64_t(256) << 20);
}
#endif

}  // namespace
}  // namespace vantilo::codecs
