// Writes the seed corpus of every fuzz target into the folder given as the
// only argument (one subfolder per target): small valid files of each shape
// the targets read, made with the test image builders.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/images.h"

namespace {

using namespace std::string_literals;
using vantilo::PixelLayout;
using vantilo::testing_support::Bytes;
namespace ts = vantilo::testing_support;

// One corpus file: name is the file name inside the target's folder, and bytes is the whole input
// the fuzz target receives, including any leading selector bytes. Names within one list must
// differ, because opening the same path again truncates the file written before it.
struct Seed {
    std::string name;
    Bytes bytes;
};

// Missing parent folders are created too, and an existing folder is accepted, so the program can
// be run again over an old corpus. Files of the same name are overwritten; others already in the
// folder stay. Binary mode matters because the inputs hold NULs and line feeds that text mode
// could translate on some platforms.
void write_seeds(const std::filesystem::path& folder, const std::vector<Seed>& seeds) {
    std::filesystem::create_directories(folder);
    for (const Seed& seed : seeds)
        std::ofstream(folder / seed.name, std::ios::binary) << seed.bytes;
}

// Bitmaps in every bit depth and compression the decoder knows.
std::vector<Seed> bmp_seeds() {
    // A width of 3 makes row padding necessary: a 24-bit row has 9 bytes of pixels and is padded
    // to 12.
    auto rgb = ts::sample_image(PixelLayout::Rgb8, 3, 2);
    auto rgba = ts::sample_image(PixelLayout::Rgba8, 3, 2);
    // Palette entries take four bytes each, so a colour is written as one u32 with the top byte
    // zero. Index 0 is black and index 1 white.
    Bytes palette2 = ts::ByteWriter().u32(0x000000).u32(0xffffff).result();
    Bytes palette16;
    // An even grey ramp: index 5 becomes 0x555555 and index 15 becomes 0xffffff.
    for (std::uint32_t i = 0; i < 16; ++i)
        palette16 += ts::ByteWriter().u32(i * 0x111111).result();
    Bytes palette256;
    // Here each index is its own grey level, so index 255 becomes 0xffffff.
    for (std::uint32_t i = 0; i < 256; ++i)
        palette256 += ts::ByteWriter().u32(i * 0x010101).result();
    // Rows padded to four bytes; 3 pixels wide, 2 high.
    Bytes rows1 = ts::ByteWriter().u8(0xa0).zeros(3).u8(0x40).zeros(3).result();
    // Two pixels share a byte, high half first: 0x12 0x30 holds indexes 1, 2, 3 and an unused
    // half, then two zero bytes complete the row of four.
    Bytes rows4 = ts::ByteWriter().u8(0x12).u8(0x30).zeros(2).u8(0x45).u8(0x60).zeros(2).result();
    Bytes rows8 = ts::ByteWriter().u8(1).u8(2).u8(3).zeros(1).u8(4).u8(5).u8(6).zeros(1).result();
    // Pixels of five bits per channel: the first row is pure red, green and blue. Three pixels
    // take 6 bytes, so two zeros bring each row to 8.
    Bytes rows16 = ts::ByteWriter().u16(0x7c00).u16(0x03e0).u16(0x001f).zeros(2).u16(1).u16(2).u16(3).zeros(2).result();
    // RLE8: a run, an absolute run, end of line, a delta, end of bitmap.
    Bytes rle8 = ts::ByteWriter()
                     .u8(2)
                     .u8(7)
                     .u8(0)
                     .u8(3)
                     .u8(1)
                     .u8(2)
                     .u8(3)
                     .u8(0)
                     .u8(0)
                     .u8(0)
                     .u8(2)
                     .u8(1)
                     .u8(0)
                     .u8(0)
                     .u8(1)
                     .result();
    // RLE4: a run of alternating indexes, end of line, end of bitmap.
    Bytes rle4 = ts::ByteWriter().u8(3).u8(0x12).u8(0).u8(0).u8(3).u8(0x34).u8(0).u8(1).result();
    // The fourth header argument is the BMP compression: 0 for plain rows, 1 for RLE8, 2 for RLE4.
    // The two compressed files also pass the length of their data, which width and height cannot
    // give. The 16-bit file has an empty palette because its pixels carry the colours themselves.
    // The six flags of the 24-bit icon bitmap match the 3 x 2 pixels, one each.
    return {
        {"bmp24-bottom-up.bmp", ts::encode_bmp24(rgb)},
        {"bmp24-top-down.bmp", ts::encode_bmp24(rgb, true)},
        {"bmp32-v5-alpha.bmp", ts::encode_bmp32_v5_alpha(rgba)},
        {"bmp1.bmp", ts::bmp_file(ts::bmp_info_header(3, 2, 1, 0), palette2, rows1)},
        {"bmp4.bmp", ts::bmp_file(ts::bmp_info_header(3, 2, 4, 0), palette16, rows4)},
        {"bmp8.bmp", ts::bmp_file(ts::bmp_info_header(3, 2, 8, 0, 0, 256), palette256, rows8)},
        {"bmp16.bmp", ts::bmp_file(ts::bmp_info_header(3, 2, 16, 0), "", rows16)},
        {"bmp-rle8.bmp", ts::bmp_file(ts::bmp_info_header(3, 2, 8, 1, std::uint32_t(rle8.size())), palette256, rle8)},
        {"bmp-rle4.bmp", ts::bmp_file(ts::bmp_info_header(3, 2, 4, 2, std::uint32_t(rle4.size())), palette16, rle4)},
        // An icon's embedded bitmaps, for the icon path of the same target.
        {"dib32.dib", ts::icon_dib32(rgba)},
        {"dib24.dib", ts::icon_dib24(rgb, {true, false, false, false, true, false})},
    };
}

// Each entry pairs an embedded image with the width, height and bit depth given for it, so these
// numbers must follow the sample image when its size changes. The payload is either a bitmap or a
// whole PNG, and one file mixes both at different sizes. The trailing 2 in the last seed is the
// directory type of a cursor, where an icon has 1.
std::vector<Seed> ico_seeds() {
    auto rgb = ts::sample_image(PixelLayout::Rgb8, 3, 2);
    auto rgba = ts::sample_image(PixelLayout::Rgba8, 3, 2);
    return {
        {"ico-dib32.ico", ts::encode_ico({{ts::icon_dib32(rgba), 3, 2, 32}})},
        {"ico-dib24.ico", ts::encode_ico({{ts::icon_dib24(rgb, {false, true, false, true, false, false}), 3, 2, 24}})},
        {"ico-png.ico", ts::encode_ico({{ts::encode_png(rgba), 3, 2, 32}})},
        {"ico-two-entries.ico",
         ts::encode_ico({{ts::icon_dib32(rgba), 3, 2, 32},
                         {ts::encode_png(ts::sample_image(PixelLayout::Rgba8, 4, 4)), 4, 4, 32}})},
        {"cur.cur", ts::encode_ico({{ts::icon_dib32(rgba), 3, 2, 32}}, 2)},
    };
}

// One file of every readable format, behind the byte that picks its
// extension (the order of kExtensions in fuzz_support.h).
std::vector<Seed> file_seeds() {
    auto rgb = ts::sample_image(PixelLayout::Rgb8, 3, 2);
    auto rgba = ts::sample_image(PixelLayout::Rgba8, 3, 2);
    // The byte is a raw index, not a digit: index 4 gives '\4' followed by the file. The
    // open_image target takes it modulo the number of extensions and writes only the rest to disk,
    // so reordering kExtensions silently changes which extension these seeds get.
    auto with_extension = [](std::uint8_t index, const Bytes& file) { return Bytes(1, char(index)) + file; };
    // Kept in a variable because it serves twice, as a still image and as the frame inside the
    // animation.
    Bytes webp = ts::encode_webp(rgba);
    // The QOI seed is spelled out as its 14-byte header: the magic, width 3, height 2, 4 channels
    // and a zero colour space. The s suffix keeps the embedded NULs, at which a plain C string
    // would end.
    return {
        {"png-rgba.png", with_extension(0, ts::encode_png(rgba))},
        {"png-rgb16-interlaced.png",
         with_extension(0, ts::encode_png(ts::sample_image(PixelLayout::Rgb16, 3, 2), true))},
        {"jpeg.jpg", with_extension(1, ts::encode_jpeg(rgb, 80))},
        {"jpeg-orientation.jpg", with_extension(1, ts::encode_jpeg_with_orientation(rgb, 6))},
        {"gif.gif", with_extension(2, ts::encode_gif({{rgba}}))},
        {"webp.webp", with_extension(3, webp)},
        {"webp-animation.webp", with_extension(3, ts::webp_animation(webp, 8, 8, 2, 2))},
        {"tiff.tif", with_extension(4, ts::encode_tiff(rgb))},
        {"tiff-tiled-planar.tif", with_extension(4, ts::encode_tiff(rgba, true, true))},
        {"bmp.bmp", with_extension(5, ts::encode_bmp24(rgb))},
        {"ico.ico", with_extension(6, ts::encode_ico({{ts::icon_dib32(rgba), 3, 2, 32}}))},
        {"qoi.qoi", with_extension(8, "qoif\0\0\0\3\0\0\0\2\4\0"s)},
    };
}

// Files with blocks to read, behind the byte that picks the container
// (PNG, JPEG, WebP, TIFF in metadata_fuzz.cpp's order).
std::vector<Seed> metadata_seeds() {
    auto rgb = ts::sample_image(PixelLayout::Rgb8, 3, 2);
    // The metadata target takes this byte modulo 4 as an index into its own kFormats, so the
    // numbering differs from that of file_seeds: TIFF is 3 here and 4 there.
    auto with_container = [](std::uint8_t index, const Bytes& file) { return Bytes(1, char(index)) + file; };
    // "ICC_PROFILE\0", sequence 1 of 1, then a 132-byte profile header of
    // the right size with its signature; spliced in after the JPEG's SOI.
    Bytes profile = ts::ByteWriter().u8(0).u8(0).u8(0).u8(132).zeros(32).text("acsp").zeros(92).result();
    // This comes to 146 bytes: 11 of text, the NUL, the two sequence bytes and the 132-byte
    // profile, whose first four bytes state that same 132 in big-endian order, as the target
    // checks for a profile that is kept.
    Bytes app2 = "ICC_PROFILE"s + '\0' + '\1' + '\1' + profile;
    // A JPEG segment length is big-endian and counts its own two bytes but not the marker: 146 + 2
    // = 148, written as 0x00 0x94.
    Bytes marker = "\xFF\xE2"s + char((app2.size() + 2) >> 8) + char((app2.size() + 2) & 0xFF) + app2;
    Bytes jpeg = ts::encode_jpeg_with_orientation(rgb, 6);
    return {
        {"png.png", with_container(0, ts::encode_png(rgb))},
        {"jpeg-exif.jpg", with_container(1, jpeg)},
        {"jpeg-exif-icc.jpg", with_container(1, jpeg.substr(0, 2) + marker + jpeg.substr(2))},
        {"webp.webp", with_container(2, ts::encode_webp(rgb))},
        {"tiff.tif", with_container(3, ts::encode_tiff(rgb))},
    };
}

std::vector<Seed> bridge_seeds() {
    // The first byte picks the command, in the table's order.
    auto call = [](std::uint8_t index, const std::string& json) { return Bytes(1, char(index)) + json; };
    // The export_image arguments come in two shapes, an object with named fields and an array by
    // position. Neighbouring raw strings join into one JSON text, so the line breaks add nothing
    // to the input.
    return {
        {"open_image", call(0, R"({"path":"a.png"})")},
        {"read_image_bytes", call(1, R"({"path":"a.png"})")},
        {"crop_image", call(2, R"({"sourcePath":"a.png","x":0,"y":0,"width":1,"height":1})")},
        {"export_image",
         call(3, R"({"sourcePath":"a.png","crop":{"x":0,"y":0,"width":2,"height":2},"resize":{"resizeEnabled":true,)"
                 R"("resizeMode":"width","resizeValue":1,"resizeFilter":"lanczos3"},"format":"jpeg","quality":90,)"
                 R"("pngCompression":6,"outputPath":"b.jpg","dpi":72})")},
        {"export_image-array", call(3, R"(["a.png",[0,0,1,1],null,"png",null,null,"b.png",null])")},
        {"export_slices",
         call(4, R"({"sourcePath":"a.png","outputDir":"out","slices":[{"name":"s","rect":{"x":0,"y":0,"width":1,)"
                 R"("height":1},"enabled":true,"formatOverride":"webp","qualityOverride":50,"customFileName":"c",)"
                 R"("padColor":"#ff000080"}],"defaultFormat":"png","defaultQuality":80,"defaultPngCompression":9,)"
                 R"("conflictStrategy":"rename"})")},
        {"load_config", call(5, "{}")},
        {"save_config", call(6, R"({"config":{"recentFiles":["a"],"theme":"dark","windowSize":[800,600]}})")},
        {"unknown", call(7, "null")},
    };
}

// These inputs have no selector byte; the whole text is the configuration. The array seed lists 14
// values in the same order as the 14 keys of the full seed, so a new key there calls for a value
// at the same position here.
std::vector<Seed> config_seeds() {
    return {
        {"empty", "{}"},
        {"full",
         R"({"recentFiles":["/a.png","b"],"defaultExportDir":"/tmp","defaultFormat":"webp","defaultQuality":85,)"
         R"("defaultPngCompression":6,"zoomDirection":true,"zoomStep":1.2,"enablePixelGrid":false,)"
         R"("pixelGridThreshold":8.0,"theme":"light","windowSize":{"width":1280,"height":800},)"
         R"("customResolutionPresets":[{"label":"HD","width":1920,"height":1080},["x",1,2]],)"
         R"("canvasBgMode":"custom","canvasBgColor":"#123456"})"},
        {"nulls", R"({"defaultExportDir":null,"windowSize":null})"},
        {"array", R"([[],null,"png",1,2,false,1.5,true,3,"auto",null,[],"a","b"])"},
    };
}

std::vector<Seed> pad_color_seeds() {
    // Variations on the hex form: mixed case, a doubled hash, no hash and three digits. The target
    // stops early on a text that does not parse, so both outcomes are useful seeds.
    return {{"rgb", "#a0B1c2"}, {"rgba", "##00ff0080"}, {"bare", "123456"}, {"short", "#fff"}};
}

// Trailing fields may be left out: the plain seed ends after its name, and the target then reads
// an empty custom name and no taken names. The blank-custom seed has a space and a tab as custom
// name and two taken names, beside the numbered names 1 to 3 that the target adds itself. An octal
// escape swallows up to three digits, so a field placed right after \0 must not begin with a digit
// from 0 to 7.
std::vector<Seed> slice_names_seeds() {
    // Format byte, name, NUL, custom name, NUL, taken names.
    return {
        {"plain", "\0slice_0_0"s},
        {"custom", "\1a\0 custom.name \0"s},
        {"blank-custom", "\2name\0 \t\0name.webp\nname (4).webp"s},
        {"subfolder", "\3sub/dir/x\0\0"s},
        {"dots", "\4.hidden\0..\0"s},
    };
}

}  // namespace

// The target turns each size byte into 1 + byte % 200, so \x40\x20 means 65 x 33 and \x10\x10
// means 17 x 17. The rects seed was made for 32 x 32, so its 20 x 40 rectangle reaches the
// clipping check. The size bytes are a separate literal because a hex escape takes in every hex
// digit that follows it.
std::vector<Seed> templates_seeds() {
    // Two bytes for the image's size, then the file.
    return {
        {"rules", "\x40\x20"s +
                      R"({"format":"vantilo-templates","version":1,"templates":[{"name":"Grid","rules":)"
                      R"({"grid":{"mode":"count","across":4,"down":2,"offsetX":1,"offsetY":0,"spacingX":2,)"
                      R"("spacingY":0,"remainder":"pad"},"padColor":"#ff000080"},"nameTemplate":"{name}_{index:3}",)"
                      R"("trim":{"threshold":0,"margin":1}}]})"},
        {"rects", "\x10\x10"s +
                      R"({"format":"vantilo-templates","version":1,"templates":[{"name":"Cards","rects":)"
                      R"({"sourceWidth":32,"sourceHeight":32,"slices":[{"name":"a","rect":{"x":0,"y":0,"width":20,)"
                      R"("height":40},"enabled":true,"formatOverride":"png","qualityOverride":null,)"
                      R"("customFileName":null,"padColor":null,"trim":false}]},"nameTemplate":null,"trim":null}]})"},
        {"damaged",
         "\x05\x05"s +
             R"({"format":"vantilo-templates","version":1,"templates":[{"name":" "},{"name":"x","rules":{}}]})"},
    };
}

int main(int argc, char** argv) {
    // Exactly one argument is accepted, and nothing is written before this check passes.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    std::filesystem::path root = argv[1];
    // The calls are independent, since each fills its own subfolder. Those for metadata,
    // open_image, pad_color, slice_names and templates carry the name given to
    // VANTILO_FUZZ_TARGET.
    write_seeds(root / "bmp", bmp_seeds());
    write_seeds(root / "ico", ico_seeds());
    write_seeds(root / "load", file_seeds());
    write_seeds(root / "metadata", metadata_seeds());
    // The same list as for load, because this target also reads an extension byte followed by the
    // file.
    write_seeds(root / "open_image", file_seeds());
    write_seeds(root / "bridge_args", bridge_seeds());
    write_seeds(root / "config", config_seeds());
    write_seeds(root / "pad_color", pad_color_seeds());
    write_seeds(root / "slice_names", slice_names_seeds());
    write_seeds(root / "templates", templates_seeds());
    return 0;
}
