// Files written without any of the optional encoder settings must stay byte
// for byte what they were before those settings existed: people compare
// exports across versions, and a slice batch re-run over an old one must not
// rewrite every file with different bytes. The hashes below were recorded
// with the writers as they were before the settings for lossy WebP, JPEG
// chroma and progressive scans, palette PNG and kept metadata were added.
//
// They depend on the exact versions of libjpeg-turbo, libwebp, libpng,
// libtiff, giflib and libdeflate that Debian 12 ships. After a library
// upgrade, or a deliberate change to one writer's bytes (the lossless WebP
// effort, the PNG row filters), run with VANTILO_PRINT_DEFAULT_HASHES=1 on
// the old and the new build and compare the two lists before replacing the
// table: only the files of that writer may differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bridge/events.h"
#include "bridge/json.h"
#include "commands/resize_export_commands.h"
#include "commands/slice/export.h"
#include "commands/slice/plan.h"
#include "imaging/write.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Computes a 64-bit FNV-1a hash and returns it as 16 lowercase hex digits, the form used in the
// tables of both tests. It detects changes and nothing more. Empty input leaves the starting value
// as it is and gives cbf29ce484222325, so an empty file still gets an ordinary-looking hash.
std::string fnv1a(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The loop variable must be unsigned. Where plain char is signed, a byte of 0x80 or more would
    // be sign-extended and flip the upper bits of the hash as well, so the same file would hash
    // differently from one platform to another.
    for (unsigned char byte : bytes) {
        // XOR first, then multiply, is what makes this FNV-1a. Swapping the two lines gives FNV-1
        // and invalidates every recorded hash.
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    // Sixteen hex digits for 64 bits plus the terminating null.
    char text[17];
    // The zero padding keeps hashes with a small top digit at full length, such as
    // 0b7b111da9f95a08 in the slice table. The cast matches the argument to the format, because
    // uint64_t is unsigned long on some platforms.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A small pseudo-random generator, so the fixtures are the same everywhere.
struct Lcg {
    // The seed goes in here and each call overwrites it, so the sequence depends on the seed and
    // on the number of draws so far. One extra or missing draw in a fixture changes every later
    // pixel and with it the hashes.
    std::uint32_t state;
    std::uint8_t next() {
        // Unsigned 32-bit arithmetic wraps modulo 2^32, which is well defined and the same with
        // every compiler. From seed 7 the first state is 7 * 1664525 + 1013904223 = 1025555898.
        state = state * 1664525u + 1013904223u;
        // Returns the top byte, because the low bits of a generator with a power-of-two modulus
        // repeat after very short periods. For the state 1025555898 this gives 61.
        return std::uint8_t(state >> 24);
    }
};

// Smooth gradients with grain, like a photograph.
DecodedImage photo(std::uint32_t width, std::uint32_t height) {
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgb8);
    // The fixed seed makes each call return the same picture for the same size. Both tests call
    // this function with different sizes, and each call starts the sequence afresh.
    Lcg random{7};
    auto samples = image.u8();
    // Row by row, left to right, with one draw per pixel. Changing the loop order would hand the
    // same draws to other pixels.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows are taken as tightly packed with three samples per pixel. The cast makes the
            // product size_t before it can overflow 32 bits.
            std::uint8_t* p = samples.data() + (std::size_t(y) * width + x) * 3;
            // The byte is promoted to int before the subtraction, so the grain runs from -4 to 4.
            // The first draw from seed 7 is 61, and 61 % 9 - 4 = 3. All three channels of a pixel
            // share the one value, so the grain changes brightness rather than hue.
            int grain = random.next() % 9 - 4;
            // Red rises from left to right. With a width of 129 the last column gives 128 * 255 /
            // 129 = 253, and grain of 3 or 4 would pass 255, just as negative grain in the first
            // column would drop below 0. Without the clamp those values would wrap to the other
            // end of the range.
            p[0] = std::uint8_t(std::clamp(int(x * 255 / width) + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(y * 255 / height) + grain, 0, 255));
            // Blue is a diagonal ramp that restarts every 64 steps, giving sharp edges among the
            // smooth gradients. It stays between 92 and 163 even with grain, so the clamp does not
            // take effect here.
            p[2] = std::uint8_t(std::clamp(128 + int((x + y) % 64) - 32 + grain, 0, 255));
        }
    return image;
}

// Builds an RGBA picture with noise in red, a ramp in green, constant blue, and an alpha channel
// that mixes fully transparent, fully opaque and partial pixels. This exercises the ways the
// writers treat transparency, including formats that have to flatten it or reduce it.
DecodedImage translucent(std::uint32_t width, std::uint32_t height) {
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgba8);
    Lcg random{11};
    auto samples = image.u8();
    // Steps through the samples one pixel at a time, so i is the offset of the pixel's red sample
    // and i / 4 its index. Red takes the only draw per pixel.
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        samples[i] = random.next();
        // Counts the pixels from 0 to 199 and starts again. As the picture used here is 70 pixels
        // wide, the ramp does not line up with the rows.
        samples[i + 1] = std::uint8_t(i / 4 % 200);
        samples[i + 2] = 90;
        std::size_t pixel = i / 4;
        // In every run of five pixels the first is transparent, the second opaque, and the other
        // three take the low byte of pixel * 37: pixel 2 gets 74, pixel 7 gets 259 - 256 = 3.
        // Transparent pixels keep their colour samples, so a writer that begins to treat colour
        // under zero alpha differently can show up in the hash.
        samples[i + 3] = pixel % 5 == 0 ? 0 : (pixel % 5 == 1 ? 255 : std::uint8_t(pixel * 37));
    }
    return image;
}

// Five flat colours in blocks, like a screenshot of an interface.
DecodedImage flat(std::uint32_t width, std::uint32_t height) {
    // Five colours fit easily in a palette, so this picture reaches the encoders' handling of
    // few-coloured images, which the grainy one does not.
    static const std::uint8_t kColours[5][3] = {
        {255, 255, 255}, {30, 30, 30}, {0, 120, 215}, {240, 240, 240}, {200, 0, 0}};
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgb8);
    auto samples = image.u8();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Blocks are 9 pixels wide and 7 high, and the colour index moves on by one per block
            // in either direction, forming diagonal bands. Pixel (10, 8) lies in block (1, 1) and
            // takes colour 2. These sizes put most block edges inside the 8 by 8 blocks of JPEG
            // instead of on their borders.
            const std::uint8_t* colour = kColours[(x / 9 + y / 7) % 5];
            std::copy(colour, colour + 3, samples.data() + (std::size_t(y) * width + x) * 3);
        }
    return image;
}

// One input picture with its label. The label is the first part of both the file name and the
// table key, so it has to be unique and renaming it means renaming its table rows.
struct Fixture {
    const char* name;
    DecodedImage image;
};

// Lists the pictures for the write-step test: three drawn above and four from the shared test
// support, which add grey, grey with alpha, 16-bit and float layouts. Each one stands for 30 table
// rows, five settings times six formats. The order does not matter, since results are kept in a
// sorted map.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> list;
    // 129 by 67 is not a multiple of 8 in either direction, so JPEG has to fill partial blocks at
    // the right and bottom edges.
    list.push_back({"photo", photo(129, 67)});
    list.push_back({"translucent", translucent(70, 50)});
    list.push_back({"flat", flat(64, 40)});
    list.push_back({"grey", testing_support::sample_image(PixelLayout::Grey8, 40, 30)});
    list.push_back({"grey_alpha", testing_support::sample_image(PixelLayout::GreyAlpha8, 21, 13)});
    list.push_back({"rgb16", testing_support::sample_image(PixelLayout::Rgb16, 33, 21)});
    // In the table this layout is refused by GIF in all five settings cases, and by PNG in all but
    // the dpi one, where a file is written and hashed.
    list.push_back({"rgba_f32", testing_support::sample_image(PixelLayout::RgbaF32, 9, 7)});
    return list;
}

// One set of encoder settings with its label, which is the middle part of the file name and table
// key.
struct SettingsCase {
    const char* name;
    EncoderSettings settings;
};

// Builds the five settings variants. They touch only quality, PNG compression and dpi, and
// everything else in EncoderSettings stays at its default, which is what the test is about. In the
// recorded table, quality 40 alters only JPEG rows, while the compression and dpi cases alter only
// PNG rows.
std::vector<SettingsCase> settings_cases() {
    // The size must match the entries filled in below: an index past it is out of bounds, and an
    // entry left without a name holds a null pointer that the test would put into a string. One
    // more case also needs 42 more table rows, seven pictures times six formats.
    std::vector<SettingsCase> list(5);
    list[0].name = "none";
    list[1].name = "quality40";
    list[1].settings.quality = 40;
    list[2].name = "compression0";
    // The lowest and highest compression levels are both pinned, next to the default one in the
    // case "none".
    list[2].settings.png_compression = 0;
    list[3].name = "compression9";
    list[3].settings.png_compression = 9;
    list[4].name = "dpi300";
    list[4].settings.dpi = 300.0;
    return list;
}

// Collects results under names and checks them against a table in one go. A test calls record, or
// fills m_found directly, for everything it writes, and then calls compare once at the end.
// GoogleTest builds a new object for each test, so the two tests share neither results nor
// directory object.
class DefaultOutput : public testing::Test {
protected:
    // The file's hash, or the failure text when nothing was written.
    void record(const std::string& name, const std::filesystem::path& path, const Result<void>& written) {
        // Failures are recorded as well as hashes, so a layout a format refuses is pinned along
        // with its message, and a writer that starts to accept it is noticed too. Names have to be
        // unique: a second result under the same name replaces the first and leaves the count in
        // compare one short.
        m_found[name] = written ? fnv1a(read_file(path)) : "failed: " + written.error().text;
    }

    // Checks both directions: the loop finds results that differ from the table or are not in it,
    // and the size check finds table rows that no result matched. The checks are non-fatal, so one
    // run lists every difference.
    void compare(const std::map<std::string, std::string>& expected) {
        // Any value of the variable turns printing on, even an empty one. It happens before the
        // checks and does not replace them, so a run with changed bytes prints the full new list
        // and still fails. Lines come out in the sorted order and layout of the tables, ready to
        // paste, but quotes or backslashes in a failure text are not escaped.
        if (std::getenv("VANTILO_PRINT_DEFAULT_HASHES") != nullptr)
            for (const auto& [name, hash] : m_found)
                std::printf("        {\"%s\", \"%s\"},\n", name.c_str(), hash.c_str());
        for (const auto& [name, hash] : m_found) {
            auto known = expected.find(name);
            if (known == expected.end())
                ADD_FAILURE() << name << " has no recorded hash (" << hash << ")";
            else
                EXPECT_EQ(hash, known->second) << name;
        }
        // Catches rows for files that are no longer produced, which the loop cannot see. It
        // reports only the two counts; to find the missing name, compare the printed list with the
        // table.
        EXPECT_EQ(m_found.size(), expected.size());
    }

    TempDir m_dir;
    // Maps a result name to a hash, a failure text or, in the slice test, a total size in decimal.
    // The sorted order keeps printed lists comparable line by line between builds.
    std::map<std::string, std::string> m_found;
};

// Hands every picture directly to write_image_file with every settings case and output format,
// with no source file, decoding or cropping involved. A failure here but not in the other test, or
// the reverse, helps to tell a change in a writer from one in the steps before it.
TEST_F(DefaultOutput, EveryFormatOfTheWriteStepIsUnchanged) {
    for (const Fixture& fixture : fixtures())
        for (const SettingsCase& settings : settings_cases())
            for (std::string_view format_name : kOutputFormatNames) {
                // Relies on every entry of kOutputFormatNames being a name the parser accepts,
                // since the result is dereferenced directly.
                OutputFormat format = *parse_output_format(format_name);
                std::string name = std::string(fixture.name) + "." + settings.name + "." + std::string(format_name);
                std::filesystem::path path = m_dir / name;
                // The write is an argument of record, so it has finished before record opens the
                // file to hash it. The name, for example photo.quality40.jpeg, differs for each
                // combination, so no file overwrites another.
                record(name, path, write_image_file(fixture.image, path.string(), format, settings.settings));
            }
    // 210 rows: seven pictures, five settings cases and six formats. Equal hashes across the
    // settings cases of one picture and format are expected where a setting has no effect on that
    // format, so flat.quality40.webp equals flat.none.webp.
    compare({
        {"flat.compression0.bmp", "9b4f576ce64d0259"},
        {"flat.compression0.gif", "b794e1fb86965a46"},
        {"flat.compression0.jpeg", "a5b0e5aa7b2831ea"},
        {"flat.compression0.png", "a083585954e5cf68"},
        {"flat.compression0.tiff", "afe8e08520b12d5b"},
        {"flat.compression0.webp", "68104379e9ffd80b"},
        {"flat.compression9.bmp", "9b4f576ce64d0259"},
        {"flat.compression9.gif", "b794e1fb86965a46"},
        {"flat.compression9.jpeg", "a5b0e5aa7b2831ea"},
        {"flat.compression9.png", "4c5b29ba3ecb995a"},
        {"flat.compression9.tiff", "afe8e08520b12d5b"},
        {"flat.compression9.webp", "68104379e9ffd80b"},
        {"flat.dpi300.bmp", "9b4f576ce64d0259"},
        {"flat.dpi300.gif", "b794e1fb86965a46"},
        {"flat.dpi300.jpeg", "a5b0e5aa7b2831ea"},
        {"flat.dpi300.png", "cdd7244a857ab594"},
        {"flat.dpi300.tiff", "afe8e08520b12d5b"},
        {"flat.dpi300.webp", "68104379e9ffd80b"},
        {"flat.none.bmp", "9b4f576ce64d0259"},
        {"flat.none.gif", "b794e1fb86965a46"},
        {"flat.none.jpeg", "a5b0e5aa7b2831ea"},
        {"flat.none.png", "165d6e6919d9be6a"},
        {"flat.none.tiff", "afe8e08520b12d5b"},
        {"flat.none.webp", "68104379e9ffd80b"},
        {"flat.quality40.bmp", "9b4f576ce64d0259"},
        {"flat.quality40.gif", "b794e1fb86965a46"},
        {"flat.quality40.jpeg", "09c31a0d32aca053"},
        {"flat.quality40.png", "165d6e6919d9be6a"},
        {"flat.quality40.tiff", "afe8e08520b12d5b"},
        {"flat.quality40.webp", "68104379e9ffd80b"},
        {"grey.compression0.bmp", "bb35c86ec903564c"},
        {"grey.compression0.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey"},
        {"grey.compression0.jpeg", "a2a0ef6b5433f710"},
        {"grey.compression0.png", "9fbea7f9b6463b01"},
        {"grey.compression0.tiff", "a5a97387717ad8ce"},
        {"grey.compression0.webp", "6fd0cd7cb1716faf"},
        {"grey.compression9.bmp", "bb35c86ec903564c"},
        {"grey.compression9.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey"},
        {"grey.compression9.jpeg", "a2a0ef6b5433f710"},
        {"grey.compression9.png", "8a4cb507541c799d"},
        {"grey.compression9.tiff", "a5a97387717ad8ce"},
        {"grey.compression9.webp", "6fd0cd7cb1716faf"},
        {"grey.dpi300.bmp", "bb35c86ec903564c"},
        {"grey.dpi300.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey"},
        {"grey.dpi300.jpeg", "a2a0ef6b5433f710"},
        {"grey.dpi300.png", "64172b2c181b42d5"},
        {"grey.dpi300.tiff", "a5a97387717ad8ce"},
        {"grey.dpi300.webp", "6fd0cd7cb1716faf"},
        {"grey.none.bmp", "bb35c86ec903564c"},
        {"grey.none.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey"},
        {"grey.none.jpeg", "a2a0ef6b5433f710"},
        {"grey.none.png", "24b49acd86083a8d"},
        {"grey.none.tiff", "a5a97387717ad8ce"},
        {"grey.none.webp", "6fd0cd7cb1716faf"},
        {"grey.quality40.bmp", "bb35c86ec903564c"},
        {"grey.quality40.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey"},
        {"grey.quality40.jpeg", "8bc2efa6593a54b0"},
        {"grey.quality40.png", "24b49acd86083a8d"},
        {"grey.quality40.tiff", "a5a97387717ad8ce"},
        {"grey.quality40.webp", "6fd0cd7cb1716faf"},
        {"grey_alpha.compression0.bmp", "97d6ece43b9cf6d0"},
        {"grey_alpha.compression0.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.compression0.jpeg", "882c8b7c08b48e0e"},
        {"grey_alpha.compression0.png", "0f531fc8096e3af7"},
        {"grey_alpha.compression0.tiff", "failed: TIFF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.compression0.webp", "b852fbf2690a2361"},
        {"grey_alpha.compression9.bmp", "97d6ece43b9cf6d0"},
        {"grey_alpha.compression9.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.compression9.jpeg", "882c8b7c08b48e0e"},
        {"grey_alpha.compression9.png", "903d3259e78a9eda"},
        {"grey_alpha.compression9.tiff", "failed: TIFF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.compression9.webp", "b852fbf2690a2361"},
        {"grey_alpha.dpi300.bmp", "97d6ece43b9cf6d0"},
        {"grey_alpha.dpi300.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.dpi300.jpeg", "882c8b7c08b48e0e"},
        {"grey_alpha.dpi300.png", "e0082d83951ae6d8"},
        {"grey_alpha.dpi300.tiff", "failed: TIFF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.dpi300.webp", "b852fbf2690a2361"},
        {"grey_alpha.none.bmp", "97d6ece43b9cf6d0"},
        {"grey_alpha.none.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.none.jpeg", "882c8b7c08b48e0e"},
        {"grey_alpha.none.png", "cc9b64d63495ec97"},
        {"grey_alpha.none.tiff", "failed: TIFF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.none.webp", "b852fbf2690a2361"},
        {"grey_alpha.quality40.bmp", "97d6ece43b9cf6d0"},
        {"grey_alpha.quality40.gif", "failed: GIF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.quality40.jpeg", "92623e88507c8849"},
        {"grey_alpha.quality40.png", "cc9b64d63495ec97"},
        {"grey_alpha.quality40.tiff", "failed: TIFF 编码失败: unsupported pixel layout: 8-bit grey with alpha"},
        {"grey_alpha.quality40.webp", "b852fbf2690a2361"},
        {"photo.compression0.bmp", "1cc60ac9e40c4f7e"},
        {"photo.compression0.gif", "dc2fa4fd3d8831d6"},
        {"photo.compression0.jpeg", "5e3cf4d717dfe22d"},
        {"photo.compression0.png", "b24ea52298cbb63c"},
        {"photo.compression0.tiff", "6cd4fd8be07e78b6"},
        {"photo.compression0.webp", "0feab999e32b5a9c"},
        {"photo.compression9.bmp", "1cc60ac9e40c4f7e"},
        {"photo.compression9.gif", "dc2fa4fd3d8831d6"},
        {"photo.compression9.jpeg", "5e3cf4d717dfe22d"},
        {"photo.compression9.png", "3087aaeacaf071e6"},
        {"photo.compression9.tiff", "6cd4fd8be07e78b6"},
        {"photo.compression9.webp", "0feab999e32b5a9c"},
        {"photo.dpi300.bmp", "1cc60ac9e40c4f7e"},
        {"photo.dpi300.gif", "dc2fa4fd3d8831d6"},
        {"photo.dpi300.jpeg", "5e3cf4d717dfe22d"},
        {"photo.dpi300.png", "1e683f2d19b0b55a"},
        {"photo.dpi300.tiff", "6cd4fd8be07e78b6"},
        {"photo.dpi300.webp", "0feab999e32b5a9c"},
        {"photo.none.bmp", "1cc60ac9e40c4f7e"},
        {"photo.none.gif", "dc2fa4fd3d8831d6"},
        {"photo.none.jpeg", "5e3cf4d717dfe22d"},
        {"photo.none.png", "5f511eb434d40c40"},
        {"photo.none.tiff", "6cd4fd8be07e78b6"},
        {"photo.none.webp", "0feab999e32b5a9c"},
        {"photo.quality40.bmp", "1cc60ac9e40c4f7e"},
        {"photo.quality40.gif", "dc2fa4fd3d8831d6"},
        {"photo.quality40.jpeg", "75544583840ab6bb"},
        {"photo.quality40.png", "5f511eb434d40c40"},
        {"photo.quality40.tiff", "6cd4fd8be07e78b6"},
        {"photo.quality40.webp", "0feab999e32b5a9c"},
        {"rgb16.compression0.bmp", "80b77777a7da310b"},
        {"rgb16.compression0.gif", "failed: GIF 编码失败: unsupported pixel layout: 16-bit RGB"},
        {"rgb16.compression0.jpeg", "d4991e8a8b20c169"},
        {"rgb16.compression0.png", "8ab1abc3e9f4d319"},
        {"rgb16.compression0.tiff", "b9f8c0774d93218d"},
        {"rgb16.compression0.webp", "9a9f9632356f27f6"},
        {"rgb16.compression9.bmp", "80b77777a7da310b"},
        {"rgb16.compression9.gif", "failed: GIF 编码失败: unsupported pixel layout: 16-bit RGB"},
        {"rgb16.compression9.jpeg", "d4991e8a8b20c169"},
        {"rgb16.compression9.png", "225bb2276e150d8f"},
        {"rgb16.compression9.tiff", "b9f8c0774d93218d"},
        {"rgb16.compression9.webp", "9a9f9632356f27f6"},
        {"rgb16.dpi300.bmp", "80b77777a7da310b"},
        {"rgb16.dpi300.gif", "failed: GIF 编码失败: unsupported pixel layout: 16-bit RGB"},
        {"rgb16.dpi300.jpeg", "d4991e8a8b20c169"},
        {"rgb16.dpi300.png", "54dda04b41bb7d07"},
        {"rgb16.dpi300.tiff", "b9f8c0774d93218d"},
        {"rgb16.dpi300.webp", "9a9f9632356f27f6"},
        {"rgb16.none.bmp", "80b77777a7da310b"},
        {"rgb16.none.gif", "failed: GIF 编码失败: unsupported pixel layout: 16-bit RGB"},
        {"rgb16.none.jpeg", "d4991e8a8b20c169"},
        {"rgb16.none.png", "0646d1706c9c6ca1"},
        {"rgb16.none.tiff", "b9f8c0774d93218d"},
        {"rgb16.none.webp", "9a9f9632356f27f6"},
        {"rgb16.quality40.bmp", "80b77777a7da310b"},
        {"rgb16.quality40.gif", "failed: GIF 编码失败: unsupported pixel layout: 16-bit RGB"},
        {"rgb16.quality40.jpeg", "02d776359ebe706b"},
        {"rgb16.quality40.png", "0646d1706c9c6ca1"},
        {"rgb16.quality40.tiff", "b9f8c0774d93218d"},
        {"rgb16.quality40.webp", "9a9f9632356f27f6"},
        {"rgba_f32.compression0.bmp", "e5f51d1b92bceb92"},
        {"rgba_f32.compression0.gif", "failed: GIF 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.compression0.jpeg", "0425fe91095e1999"},
        {"rgba_f32.compression0.png", "failed: PNG 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.compression0.tiff", "2242cd6bf2df9550"},
        {"rgba_f32.compression0.webp", "a65a136590e9cba3"},
        {"rgba_f32.compression9.bmp", "e5f51d1b92bceb92"},
        {"rgba_f32.compression9.gif", "failed: GIF 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.compression9.jpeg", "0425fe91095e1999"},
        {"rgba_f32.compression9.png", "failed: PNG 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.compression9.tiff", "2242cd6bf2df9550"},
        {"rgba_f32.compression9.webp", "a65a136590e9cba3"},
        {"rgba_f32.dpi300.bmp", "e5f51d1b92bceb92"},
        {"rgba_f32.dpi300.gif", "failed: GIF 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.dpi300.jpeg", "0425fe91095e1999"},
        {"rgba_f32.dpi300.png", "19e08dde80a56d70"},
        {"rgba_f32.dpi300.tiff", "2242cd6bf2df9550"},
        {"rgba_f32.dpi300.webp", "a65a136590e9cba3"},
        {"rgba_f32.none.bmp", "e5f51d1b92bceb92"},
        {"rgba_f32.none.gif", "failed: GIF 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.none.jpeg", "0425fe91095e1999"},
        {"rgba_f32.none.png", "failed: PNG 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.none.tiff", "2242cd6bf2df9550"},
        {"rgba_f32.none.webp", "a65a136590e9cba3"},
        {"rgba_f32.quality40.bmp", "e5f51d1b92bceb92"},
        {"rgba_f32.quality40.gif", "failed: GIF 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.quality40.jpeg", "e9256f16f028e0c1"},
        {"rgba_f32.quality40.png", "failed: PNG 编码失败: unsupported pixel layout: 32-bit float RGBA"},
        {"rgba_f32.quality40.tiff", "2242cd6bf2df9550"},
        {"rgba_f32.quality40.webp", "a65a136590e9cba3"},
        {"translucent.compression0.bmp", "fbc38d20d2c4686b"},
        {"translucent.compression0.gif", "67d363c3b0795484"},
        {"translucent.compression0.jpeg", "1c0a4cd55c063796"},
        {"translucent.compression0.png", "de2775eebead37e6"},
        {"translucent.compression0.tiff", "d5c98de24806b131"},
        {"translucent.compression0.webp", "3e623d39b1adc533"},
        {"translucent.compression9.bmp", "fbc38d20d2c4686b"},
        {"translucent.compression9.gif", "67d363c3b0795484"},
        {"translucent.compression9.jpeg", "1c0a4cd55c063796"},
        {"translucent.compression9.png", "c2df1c7664e6f27c"},
        {"translucent.compression9.tiff", "d5c98de24806b131"},
        {"translucent.compression9.webp", "3e623d39b1adc533"},
        {"translucent.dpi300.bmp", "fbc38d20d2c4686b"},
        {"translucent.dpi300.gif", "67d363c3b0795484"},
        {"translucent.dpi300.jpeg", "1c0a4cd55c063796"},
        {"translucent.dpi300.png", "48899e88330982c6"},
        {"translucent.dpi300.tiff", "d5c98de24806b131"},
        {"translucent.dpi300.webp", "3e623d39b1adc533"},
        {"translucent.none.bmp", "fbc38d20d2c4686b"},
        {"translucent.none.gif", "67d363c3b0795484"},
        {"translucent.none.jpeg", "1c0a4cd55c063796"},
        {"translucent.none.png", "e2ea2dcd1df2fe8e"},
        {"translucent.none.tiff", "d5c98de24806b131"},
        {"translucent.none.webp", "3e623d39b1adc533"},
        {"translucent.quality40.bmp", "fbc38d20d2c4686b"},
        {"translucent.quality40.gif", "67d363c3b0795484"},
        {"translucent.quality40.jpeg", "4eb8333b9d480c90"},
        {"translucent.quality40.png", "e2ea2dcd1df2fe8e"},
        {"translucent.quality40.tiff", "d5c98de24806b131"},
        {"translucent.quality40.webp", "3e623d39b1adc533"},
    });
}

// Covers the longer route, in which a source file is read, cut and written again, once as a single
// export and once as a batch of slices. Both parts collect into the same map, which is compared
// once at the end.
TEST_F(DefaultOutput, ExportImageAndExportSlicesAreUnchanged) {
    // A JPEG with an EXIF orientation and a PNG source; neither keeps any of
    // its metadata by default.
    write_file(m_dir / "photo.jpg", testing_support::encode_jpeg_with_orientation(photo(150, 90), 6));
    write_file(m_dir / "flat.png", testing_support::encode_png(flat(96, 64)));

    for (const char* source : {"photo.jpg", "flat.png"})
        for (std::string_view format_name : kOutputFormatNames) {
            // A new config each time, with only source, format, crop and output path set. The
            // fields left alone are the point: their defaults must give the recorded bytes.
            ExportConfig config;
            config.source_path = (m_dir / source).string();
            config.format = *parse_output_format(format_name);
            // The area begins at odd offsets and has odd sides. It ends at 5 + 61 = 66 and 3 + 47
            // = 50, so it lies wholly inside the 96 by 64 picture and inside the 150 by 90 one
            // whether or not that is turned upright.
            config.crop = CropRect{5, 3, 61, 47};
            config.output_path = (m_dir / (std::string(source) + ".export." + std::string(format_name))).string();
            auto exported = export_image(config);
            std::string name = std::string(source) + ".export." + std::string(format_name);
            // record takes a Result<void>, so the value of a successful export is dropped and only
            // an error is passed on. The file itself is then read back from the output path.
            record(name, config.output_path, exported ? Result<void>{} : Result<void>(Unexpected(exported.error())));
        }

    for (const char* source : {"photo.jpg", "flat.png"})
        for (std::string_view format_name : kOutputFormatNames) {
            // Every source and format pair gets a folder of its own. The six slice names are
            // distinct, so nothing in a folder clashes and the recorded file names are the plain
            // ones. The folder is not created here before the export runs.
            std::string folder = std::string(source) + ".slices." + std::string(format_name);
            slice::SliceExportRequest request;
            request.source_path = (m_dir / source).string();
            request.output_dir = (m_dir / folder).string();
            request.default_format = *parse_output_format(format_name);
            // Quality and compression are given for the whole request, since the items below set
            // neither. The slice hashes therefore belong to 70 and 2, and changing either number
            // means recording them again.
            request.default_quality = 70;
            request.default_png_compression = 2;
            request.conflict_strategy = "rename";
            for (std::uint32_t row = 0; row < 2; ++row)
                for (std::uint32_t column = 0; column < 3; ++column) {
                    slice::SliceExportItem item;
                    // Row and column digits are joined without a separator, so row 1, column 2 is
                    // s12. This stays unambiguous only while both are below ten.
                    item.name = "s" + std::to_string(row) + std::to_string(column);
                    // The grid covers 120 by 80 pixels, more than the 96 by 64 of flat.png: the
                    // last column runs from 80 to 120 and the second row from 40 to 80. Slices
                    // that reach past the edge of the picture are thus part of what is pinned.
                    item.rect = CropRect{column * 40, row * 40, 40, 40};
                    item.enabled = true;
                    // Only the last column, the one that crosses the right edge, has a pad colour.
                    // The second row of flat.png crosses the bottom edge in all three columns, so
                    // overhanging slices are recorded both with and without one.
                    if (column == 2)
                        item.pad_color = "#10203080";
                    request.slices.push_back(item);
                }
            NullEventSink events;
            auto result = slice::export_slices(request, events, 2);
            // Fatal, unlike the checks in compare, because the lines below read from the result.
            // When it fails the test ends here and the table is not compared at all.
            ASSERT_TRUE(result.has_value()) << result.error().text;
            // A batch can succeed as a whole while single slices fail, so the count is checked
            // separately. The folder name in the message tells which source and format it was.
            EXPECT_EQ(result->failed_count, 0u) << folder;
            // Stores the total the export reports, not one added up from the disk, so a change in
            // the reported number is caught even if the files stay the same. The key uses a dot
            // where file keys use a slash, so the two cannot collide.
            m_found[folder + ".total"] = std::to_string(result->total_size);
            // Lists what is really in the folder instead of the expected names, so a stray extra
            // file fails as having no recorded hash and a missing one shows in the count. The
            // iterator's order is unspecified, which does not matter because the map sorts. Names
            // are taken from disk: JPEG slices end in .jpg though their folder ends in jpeg.
            for (const auto& entry : std::filesystem::directory_iterator(m_dir / folder))
                m_found[folder + "/" + entry.path().filename().string()] = fnv1a(read_file(entry.path()));
        }
    // 96 rows: for each of the two sources, six single exports and, for each of six formats, six
    // slices and a total. The BMP total of flat.png fits four 40 by 40 slices and two cut to 24
    // rows, at four bytes per pixel and 122 header bytes: 4 * 6522 + 2 * 3962 = 34012.
    compare({
        {"flat.png.export.bmp", "55195f8c3f2f9419"},
        {"flat.png.export.gif", "84cacd075e00a4ad"},
        {"flat.png.export.jpeg", "18da2ee4a534cae4"},
        {"flat.png.export.png", "0a1847f2fa6f8bd6"},
        {"flat.png.export.tiff", "c206a91d72f0ea91"},
        {"flat.png.export.webp", "c6dbc2bf13a4d906"},
        {"flat.png.slices.bmp.total", "34012"},
        {"flat.png.slices.bmp/s00.bmp", "60b47900471ce576"},
        {"flat.png.slices.bmp/s01.bmp", "e3f1e45b578a1daa"},
        {"flat.png.slices.bmp/s02.bmp", "daf7583692c8be5a"},
        {"flat.png.slices.bmp/s10.bmp", "f76cfe69f22b6fe6"},
        {"flat.png.slices.bmp/s11.bmp", "6f1b32d36fac892a"},
        {"flat.png.slices.bmp/s12.bmp", "19efa8c52e907d0a"},
        {"flat.png.slices.gif.total", "1321"},
        {"flat.png.slices.gif/s00.gif", "64f90af296c56338"},
        {"flat.png.slices.gif/s01.gif", "0b7b111da9f95a08"},
        {"flat.png.slices.gif/s02.gif", "f4b2d4405c847511"},
        {"flat.png.slices.gif/s10.gif", "d3af69e6d3cb40d1"},
        {"flat.png.slices.gif/s11.gif", "4d9a9181b48370f6"},
        {"flat.png.slices.gif/s12.gif", "b89763592d97c565"},
        {"flat.png.slices.jpeg.total", "8223"},
        {"flat.png.slices.jpeg/s00.jpg", "217139cf995c9c64"},
        {"flat.png.slices.jpeg/s01.jpg", "7eba49532e6c50a1"},
        {"flat.png.slices.jpeg/s02.jpg", "8f375d123a88c370"},
        {"flat.png.slices.jpeg/s10.jpg", "97837a09139ea089"},
        {"flat.png.slices.jpeg/s11.jpg", "01a83e17f5ee5d47"},
        {"flat.png.slices.jpeg/s12.jpg", "c2f81e4055f8c742"},
        {"flat.png.slices.png.total", "1255"},
        {"flat.png.slices.png/s00.png", "8bb3310294c80a76"},
        {"flat.png.slices.png/s01.png", "93f755baff684588"},
        {"flat.png.slices.png/s02.png", "ec28345f225edabf"},
        {"flat.png.slices.png/s10.png", "234e0477d01812a8"},
        {"flat.png.slices.png/s11.png", "4ca16a96dcc41a94"},
        {"flat.png.slices.png/s12.png", "46d77b69279a1284"},
        {"flat.png.slices.tiff.total", "2100"},
        {"flat.png.slices.tiff/s00.tiff", "3aa9d49ac3fb3b5f"},
        {"flat.png.slices.tiff/s01.tiff", "a171f14b8810d5c4"},
        {"flat.png.slices.tiff/s02.tiff", "d84ec2e8c3034395"},
        {"flat.png.slices.tiff/s10.tiff", "7be2cb44e7512a74"},
        {"flat.png.slices.tiff/s11.tiff", "b14cfc583fb5fa68"},
        {"flat.png.slices.tiff/s12.tiff", "54aefc9e630b3b6a"},
        {"flat.png.slices.webp.total", "798"},
        {"flat.png.slices.webp/s00.webp", "a9b033e650b32e78"},
        {"flat.png.slices.webp/s01.webp", "e133aa8f30b8dd1c"},
        {"flat.png.slices.webp/s02.webp", "e6c1ce43c3ce154d"},
        {"flat.png.slices.webp/s10.webp", "0966a8f78058daaf"},
        {"flat.png.slices.webp/s11.webp", "d862cc7509c79b6b"},
        {"flat.png.slices.webp/s12.webp", "711b2098d388f25d"},
        {"photo.jpg.export.bmp", "6873b4d36e48aeaf"},
        {"photo.jpg.export.gif", "8589537aa1e43562"},
        {"photo.jpg.export.jpeg", "d3bb7bae0adda272"},
        {"photo.jpg.export.png", "02ab6feafd6491d9"},
        {"photo.jpg.export.tiff", "d47b988d1f55eed1"},
        {"photo.jpg.export.webp", "6d0757cad3163f7e"},
        {"photo.jpg.slices.bmp.total", "39132"},
        {"photo.jpg.slices.bmp/s00.bmp", "1854e4d4adbc976e"},
        {"photo.jpg.slices.bmp/s01.bmp", "b890587eb5d96d11"},
        {"photo.jpg.slices.bmp/s02.bmp", "b4c1807d6793dbec"},
        {"photo.jpg.slices.bmp/s10.bmp", "34a99d9c386a2bdc"},
        {"photo.jpg.slices.bmp/s11.bmp", "1baa5d27fd28cf3f"},
        {"photo.jpg.slices.bmp/s12.bmp", "9a4f1dba03883fdd"},
        {"photo.jpg.slices.gif.total", "14372"},
        {"photo.jpg.slices.gif/s00.gif", "4ab0753807f406c9"},
        {"photo.jpg.slices.gif/s01.gif", "aa2eaad325bb3187"},
        {"photo.jpg.slices.gif/s02.gif", "888e1029cfd329f6"},
        {"photo.jpg.slices.gif/s10.gif", "64e70e14d9e2592e"},
        {"photo.jpg.slices.gif/s11.gif", "1120242bc2eec34d"},
        {"photo.jpg.slices.gif/s12.gif", "647ae266275325b3"},
        {"photo.jpg.slices.jpeg.total", "4943"},
        {"photo.jpg.slices.jpeg/s00.jpg", "30c6ef28a90c363c"},
        {"photo.jpg.slices.jpeg/s01.jpg", "b540897588728ecb"},
        {"photo.jpg.slices.jpeg/s02.jpg", "b27a4a6a769477dd"},
        {"photo.jpg.slices.jpeg/s10.jpg", "48bc8e9177e40def"},
        {"photo.jpg.slices.jpeg/s11.jpg", "adeaca91aaa7a385"},
        {"photo.jpg.slices.jpeg/s12.jpg", "274093300f9b8a2e"},
        {"photo.jpg.slices.png.total", "18216"},
        {"photo.jpg.slices.png/s00.png", "33b3947c348bc1da"},
        {"photo.jpg.slices.png/s01.png", "07f6b2e6af369810"},
        {"photo.jpg.slices.png/s02.png", "7ad523b17410966d"},
        {"photo.jpg.slices.png/s10.png", "f4cd60aea22a87c4"},
        {"photo.jpg.slices.png/s11.png", "fd5d565f911cc43c"},
        {"photo.jpg.slices.png/s12.png", "27cd6eed3fc58359"},
        {"photo.jpg.slices.tiff.total", "18890"},
        {"photo.jpg.slices.tiff/s00.tiff", "c3dcb839f1cb6205"},
        {"photo.jpg.slices.tiff/s01.tiff", "e6c95ed8b31c7e31"},
        {"photo.jpg.slices.tiff/s02.tiff", "6156012a16a620f9"},
        {"photo.jpg.slices.tiff/s10.tiff", "f25888098796f480"},
        {"photo.jpg.slices.tiff/s11.tiff", "5786423c6787cef2"},
        {"photo.jpg.slices.tiff/s12.tiff", "a38692bbfd794195"},
        {"photo.jpg.slices.webp.total", "11636"},
        {"photo.jpg.slices.webp/s00.webp", "037d072a6b1f8f1a"},
        {"photo.jpg.slices.webp/s01.webp", "e1a4f289c91fbc04"},
        {"photo.jpg.slices.webp/s02.webp", "82408ec70b42d353"},
        {"photo.jpg.slices.webp/s10.webp", "86d9a81ac7eada93"},
        {"photo.jpg.slices.webp/s11.webp", "86a76832d40df04d"},
        {"photo.jpg.slices.webp/s12.webp", "c1baf6bee6659a77"},
    });
}

}  // namespace
}  // namespace vantilo
