// open_image and read_image_bytes, through the command table as the page
// calls them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "bridge/events.h"
#include "commands/image_info_commands.h"
#include "common/app_state.h"
#include "support/commands.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using namespace testing_support;

// Gives each test its own temporary folder and sends its calls through the command table, so the
// tests see the same JSON text as the page. The tests write a file with put and pass the path it
// returns.
class ImageInfo : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& bytes) {
        write_file(m_dir / name, bytes);
        return (m_dir / name).string();
    }

    // The reply text of a call through the program's command table.
    Reply call(std::string_view command, const Json& args) {
        // The state is made anew for each call, so two calls in one test share nothing but the
        // files on disk.
        AppState state;
        NullEventSink events;
        return call_command(command, args, CallContext{state, events});
    }

    Reply open(const std::string& path) { return call("open_image", Json{{"path", path}}); }

    TempDir m_dir;
};

// One readable file and what open_image must say about it. The size and format are given apart
// from the bytes because they can differ from what the file name or the encoded frame suggests.
struct OpenCase {
    std::string name;
    std::string file_name;
    std::string bytes;
    std::uint32_t width, height;
    const char* format;
};

// The rows separate content from file name: PNG bytes named a.jpg are still "png", and WebP bytes
// without an extension are still "webp". The GIF holds a 7 x 5 frame on an 8 x 6 canvas, and the
// canvas is the size reported. The icon file is reported as "png", although its entry is built as
// a bitmap.
std::vector<OpenCase> open_cases() {
    DecodedImage rgb = sample_image(PixelLayout::Rgb8, 7, 5);
    DecodedImage rgba = sample_image(PixelLayout::Rgba8, 7, 5);
    return {
        {"Png", "a.png", encode_png(rgba), 7, 5, "png"},
        {"PngNamedJpg", "a.jpg", encode_png(rgba), 7, 5, "png"},
        {"Jpeg", "b.JPG", encode_jpeg(rgb), 7, 5, "jpeg"},
        {"Gif", "c.gif", encode_gif({GifFrame{rgb}}, 8, 6), 8, 6, "gif"},
        {"Webp", "d.webp", encode_webp(rgba), 7, 5, "webp"},
        {"Tiff", "e.tif", encode_tiff(sample_image(PixelLayout::RgbF32, 7, 5)), 7, 5, "tiff"},
        {"Bmp", "f.bmp", encode_bmp24(rgb), 7, 5, "bmp"},
        {"Ico", "g.ico", encode_ico({IcoEntry{icon_dib32(rgba), 7, 5, 32}}), 7, 5, "png"},
        {"NoExtension", "h", encode_webp(rgba), 7, 5, "webp"},
    };
}

// Adds the table rows to the fixture, so each row runs as a separate test with its own folder.
class OpenImage : public ImageInfo, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenImage, ReportsTheHeaderAndTheFile) {
    const OpenCase& c = GetParam();
    std::string path = put(c.file_name, c.bytes);
    Reply reply = open(path);
    ASSERT_TRUE(reply.success) << reply.json;
    Json expected = Json::object();
    expected["path"] = path;
    expected["fileName"] = c.file_name;
    expected["width"] = c.width;
    expected["height"] = c.height;
    expected["format"] = c.format;
    expected["fileSize"] = c.bytes.size();
    // The whole reply is compared as text, so a key added to or missing from the answer fails here
    // as well as a wrong value.
    EXPECT_EQ(reply.json, to_compact_text(expected));
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenImage, ::testing::ValuesIn(open_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ImageInfo, OpenImageFailureTexts) {
    // The cut leaves the start of a JPEG but ends before its size can be read, so the d.jpg row
    // fails at the size step and not at recognition.
    std::string damaged_jpeg = encode_jpeg(sample_image(PixelLayout::Rgb8, 8, 8)).substr(0, 30);
    struct Case {
        std::string path;
        std::string expected;
    };
    // The rows follow the steps of the command: finding the file, opening it, recognising the
    // format, reading the size. The same plain text fails at recognition as t.txt but at the size
    // step as t.png, since the extension then names a format. The AVIF bytes need an explicit
    // length of 12 because they begin with zero bytes, and their literal is split so that the "f"
    // of "ftyp" isn't read as another hex digit of \x1c.
    const Case cases[] = {
        {"", "文件不存在: "},
        {(m_dir / "missing.png").string(), "文件不存在: " + (m_dir / "missing.png").string()},
        {m_dir.path().string(), "无法打开文件: Is a directory (os error 21)"},
        {"/dev/null", "无法打开文件: not a regular file"},
        {put("t.txt", "just text"), "无法识别图片格式"},
        {put("no_extension", "just text"), "无法识别图片格式"},
        {put("t.png", "just text"), "读取图片尺寸失败: Not a PNG file"},
        {put("d.jpg", damaged_jpeg), "读取图片尺寸失败: Premature end of input file"},
        {put("q.qoi", "qoif\0\0\0\1\0\0\0\1\4\0"), "读取图片尺寸失败: The image format QOI is not supported"},
        {put("a.avif", std::string("\0\0\0\x1c"
                                   "ftypavif",
                                   12)),
         "读取图片尺寸失败: The image format AVIF is not supported"},
    };
    for (const Case& c : cases) {
        Reply reply = open(c.path);
        EXPECT_FALSE(reply.success) << c.path;
        EXPECT_EQ(reply.json, to_compact_text(Json(c.expected))) << c.path;
    }
}

TEST_F(ImageInfo, OpenImageOnAFifoFailsAtTheOpenStep) {
    std::string path = (m_dir / "pipe.png").string();
    // A plain blocking open of a FIFO for reading waits until a writer appears, and there is none
    // here. An implementation that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(open(path).json, to_compact_text(Json("无法打开文件: not a regular file")));
}

TEST_F(ImageInfo, OpenImageWithoutPathIsAnArgumentFailure) {
    Reply reply = call("open_image", Json::object());
    EXPECT_FALSE(reply.success);
    // Only this part of the message is required, so the text around it may change.
    EXPECT_NE(reply.json.find("command open_image missing required key path"), std::string::npos) << reply.json;
}

TEST(FinalComponent, FollowsThePathRules) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Trailing slashes and "." parts are skipped, so "a//b/./" gives "b". A path that ends in ".."
    // has no final name and gives an empty string, as do the root and the empty path.
    const Case cases[] = {
        {"/a/b/c.png", "c.png"},
        {"c.png", "c.png"},
        {"/a/b/", "b"},
        {"a//b/./", "b"},
        {"/a/..", ""},
        {"..", ""},
        {"/", ""},
        {"", ""},
        {".", ""},
        {"./x", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(final_component(c.path), c.expected) << c.path;
}

TEST_F(ImageInfo, ReadImageBytesAnswersAnArrayOfTheBytes) {
    std::string png = encode_png(sample_image(PixelLayout::Rgb8));
    Reply reply = call("read_image_bytes", Json{{"path", put("a.png", png)}});
    ASSERT_TRUE(reply.success);
    Json expected = Json::array();
    // The cast to an unsigned byte comes first because char can be signed: the first PNG byte,
    // 0x89, would otherwise become -119 instead of 137.
    for (char byte : png)
        expected.push_back(int(std::uint8_t(byte)));
    EXPECT_EQ(reply.json, to_compact_text(expected));
    // Checks the literal start of the reply independently of the JSON writer used above. The
    // fifteen characters end inside the fifth number, 13.
    EXPECT_EQ(reply.json.substr(0, 15), "[137,80,78,71,1");

    // An empty file is a success with an empty array, not a read failure.
    Reply empty = call("read_image_bytes", Json{{"path", put("empty", "")}});
    EXPECT_TRUE(empty.success);
    EXPECT_EQ(empty.json, "[]");
}

TEST_F(ImageInfo, ReadImageBytesFailureTexts) {
    EXPECT_EQ(call("read_image_bytes", Json{{"path", (m_dir / "missing").string()}}).json,
              to_compact_text(Json("读取文件失败: No such file or directory (os error 2)")));
    EXPECT_EQ(call("read_image_bytes", Json{{"path", m_dir.path().string()}}).json,
              to_compact_text(Json("读取文件失败: Is a directory (os error 21)")));
    // Reading /dev/zero to its end would never finish, so the kind of file has to be checked
    // before the bytes are read.
    EXPECT_EQ(call("read_image_bytes", Json{{"path", "/dev/zero"}}).json,
              to_compact_text(Json("读取文件失败: not a regular file")));
}

}  // namespace
}  // namespace vantilo
