// The slice export reads PNG and JPEG sources in bands of rows when the
// slices come in row order, and decodes the rest whole. Whichever way it
// goes, everything observable must be the same: the events, the reply, and
// every file's bytes. The one allowed difference: a source damaged below its
// first slices has announced those slices before it fails.
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/slice/export.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "imaging/rows.h"
#include "support/commands.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo::slice {
namespace {

using testing_support::encode_jpeg;
using testing_support::encode_jpeg_cmyk;
using testing_support::encode_png;
using testing_support::PngFixture;
using testing_support::read_file;
using testing_support::RecordingSink;
using testing_support::sample_image;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::uint32_t kWidth = 37;
constexpr std::uint32_t kHeight = 29;

struct Source {
    const char* name;
    const char* file;
    std::string bytes;
    bool rows = true;      // read in bands of rows
    bool damaged = false;  // fails to decode, either way
};

// 4-bit grey and RGB with a colour key (and the shared palette image with
// partial transparency): the cases libpng expands and the one-pass reader
// leaves to it.
std::string grey4_png() {
    PngFixture fixture{kWidth, kHeight, 4, PNG_COLOR_TYPE_GRAY, false, {}, {}, {}};
    const std::uint32_t row_bytes = (kWidth + 1) / 2;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < row_bytes; ++x)
            fixture.packed_rows.push_back(std::uint8_t((x * 3 + y) * 17));
    return encode_png(fixture);
}

std::string keyed_rgb_png() {
    DecodedImage image = sample_image(PixelLayout::Rgb8, kWidth, kHeight);
    PngFixture fixture{kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, false, {}, {}, {}};
    auto samples = image.u8();
    fixture.packed_rows.assign(samples.begin(), samples.end());
    fixture.trns = {0, samples[0], 0, samples[1], 0, samples[2]};  // the first pixel's colour is transparent
    return encode_png(fixture);
}

std::vector<Source> sources() {
    std::vector<std::uint8_t> cmyk;
    for (std::uint32_t i = 0; i < kWidth * kHeight * 4; ++i)
        cmyk.push_back(std::uint8_t(i * 13));
    std::string png = encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight));
    std::string truncated = png.substr(0, png.size() - 40);
    std::string flipped = png;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5a);
    return {
        {"rgba8_png", "s.png", png},
        {"rgb8_png", "s.png", encode_png(sample_image(PixelLayout::Rgb8, kWidth, kHeight))},
        {"grey8_png", "s.png", encode_png(sample_image(PixelLayout::Grey8, kWidth, kHeight))},
        {"grey_alpha16_png", "s.png", encode_png(sample_image(PixelLayout::GreyAlpha16, kWidth, kHeight))},
        {"rgb16_png", "s.png", encode_png(sample_image(PixelLayout::Rgb16, kWidth, kHeight))},
        {"rgba16_png", "s.png", encode_png(sample_image(PixelLayout::Rgba16, kWidth, kHeight))},
        {"palette_trns_png", "s.png", testing_support::palette_png(kWidth, kHeight)},
        {"grey4_png", "s.png", grey4_png()},
        {"colour_key_png", "s.png", keyed_rgb_png()},
        {"interlaced_png", "s.png", encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight), true), false},
        {"truncated_png", "s.png", truncated, true, true},
        {"damaged_png", "s.png", flipped, true, true},
        {"rgb_jpeg", "s.jpg", encode_jpeg(sample_image(PixelLayout::Rgb8, kWidth, kHeight), 90)},
        {"grey_jpeg", "s.jpg", encode_jpeg(sample_image(PixelLayout::Grey8, kWidth, kHeight), 90)},
        {"cmyk_jpeg", "s.jpg", encode_jpeg_cmyk(kWidth, kHeight, cmyk, 95)},
    };
}

SliceExportItem item(std::string name, CropRect rect) {
    SliceExportItem slice;
    slice.name = std::move(name);
    slice.rect = rect;
    slice.enabled = true;
    return slice;
}

// A grid of 10 x 8 tiles with remainders on the right and at the bottom,
// padded to full tiles, in several output formats.
std::vector<SliceExportItem> grid() {
    const OutputFormat formats[] = {OutputFormat::Png, OutputFormat::Jpeg, OutputFormat::Webp, OutputFormat::Gif};
    std::vector<SliceExportItem> items;
    for (std::uint32_t y = 0; y < kHeight; y += 8)
        for (std::uint32_t x = 0; x < kWidth; x += 10) {
            SliceExportItem slice = item("g_" + std::to_string(y) + "_" + std::to_string(x), {x, y, 10, 8});
            slice.pad_color = "#20408080";
            std::size_t n = items.size();
            if (n % 4 != 0)
                slice.format_override = formats[n % 4];
            items.push_back(slice);
        }
    return items;
}

// Rectangles of different heights whose bottoms never go up: overlapping,
// one reaching past the image, one empty, one disabled, one with its own
// trim, and a repeated name.
std::vector<SliceExportItem> sorted_rects() {
    std::vector<SliceExportItem> items = {
        item("tall", {0, 0, 6, 20}), item("a", {5, 3, 20, 17}),    item("empty", {4, 4, 0, 3}),
        item("a", {30, 10, 20, 12}), item("wide", {0, 18, 37, 5}), item("off", {0, 0, 3, 3}),
        item("low", {2, 15, 9, 14}), item("edge", {36, 28, 4, 4}),
    };
    items[5].enabled = false;  // out of order, but not exported
    items[6].trim = ItemTrim{ItemTrim::Choice::Off, {}};
    items[7].pad_color = "#ffffff";
    return items;
}

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> events;
    std::string summary;
    std::map<std::string, std::string> files;
};

// Stop is asked for while the `stop_at`th event is handled (0: never).
Outcome run(const std::filesystem::path& source, const std::filesystem::path& out, std::vector<SliceExportItem> slices,
            std::size_t workers, SourceReading reading, std::size_t stop_at = 0) {
    std::filesystem::create_directories(out);
    write_file(out / "a.png", "was here");
    SliceExportRequest request;
    request.source_path = source.string();
    request.output_dir = out.string();
    request.slices = std::move(slices);
    request.conflict_strategy = "rename";
    request.trim = TrimSettings{60, 1};
    request.coordinates = CoordinatesRequest{"{name}.json", true};
    RecordingSink sink;
    CancelToken cancel;
    sink.on_event = [&](std::size_t count) {
        if (count == stop_at)
            cancel.request();
    };
    auto result = export_slices(request, sink, workers, cancel, reading);
    Outcome outcome;
    outcome.events = sink.lines();
    outcome.ok = result.has_value();
    if (result) {
        result->output_dir.clear();
        result->coordinates_file.reset();  // full paths, which differ by folder
        result->css_file.reset();
        outcome.summary = to_compact_text(to_json(*result));
    } else {
        outcome.error = result.error().text;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
        if (entry.is_regular_file())
            outcome.files[entry.path().lexically_relative(out).string()] = read_file(entry.path());
    return outcome;
}

// `announced`: the events of the whole list on a sound source, which a
// damaged source sends the first of before it fails.
void expect_same(const Outcome& streamed, const Outcome& whole, const std::vector<std::string>& announced) {
    EXPECT_EQ(streamed.ok, whole.ok);
    EXPECT_EQ(streamed.error, whole.error);
    if (whole.ok) {
        EXPECT_EQ(streamed.events, whole.events);
    } else {
        ASSERT_LE(streamed.events.size(), announced.size());
        EXPECT_TRUE(std::equal(streamed.events.begin(), streamed.events.end(), announced.begin()));
    }
    EXPECT_EQ(streamed.summary, whole.summary);
    ASSERT_EQ(streamed.files.size(), whole.files.size());
    for (const auto& [name, bytes] : whole.files) {
        auto found = streamed.files.find(name);
        ASSERT_NE(found, streamed.files.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
}

class SliceStreamingTest : public testing::TestWithParam<Source> {};

TEST_P(SliceStreamingTest, BandsAndTheWholeImageWriteTheSameFiles) {
    const Source& source = GetParam();
    TempDir dir;
    const std::filesystem::path path = dir / source.file;
    write_file(path, source.bytes);
    const std::vector<std::pair<const char*, std::vector<SliceExportItem>>> lists = {{"grid", grid()},
                                                                                     {"sorted", sorted_rects()}};
    for (const auto& [list_name, slices] : lists) {
        SliceExportRequest request;
        request.slices = slices;
        ASSERT_TRUE(streaming_rows(request, kWidth, kHeight, kWidth * 8).has_value()) << list_name;
        const std::string list = list_name;
        Outcome whole = run(path, dir / (list + "_whole"), slices, 0, SourceReading::Whole);
        ASSERT_EQ(whole.ok, !source.damaged) << whole.error;
        std::vector<std::string> announced = whole.events;
        if (source.damaged) {
            write_file(dir / "sound.png", encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight)));
            announced = run(dir / "sound.png", dir / (list + "_sound"), slices, 0, SourceReading::Whole).events;
        }
        for (std::size_t workers : {0, 1, 2, 8}) {
            SCOPED_TRACE(list + ", " + std::to_string(workers) + " workers");
            expect_same(run(path, dir / (list + "_" + std::to_string(workers)), slices, workers, SourceReading::Auto),
                        whole, announced);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SliceStreamingTest, testing::ValuesIn(sources()),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

TEST(SliceStreaming, RowsReadInBandsAreTheWholeDecodesRows) {
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        TempDir dir;
        const std::filesystem::path path = dir / source.file;
        write_file(path, source.bytes);
        auto whole = load_image_file(path.string());
        auto stream = RowStream::open(path.string(), MetadataKinds{});
        ASSERT_EQ(whole.has_value(), !source.damaged);
        if (!whole) {
            // A damaged file fails the same way row by row.
            ASSERT_TRUE(stream);
            stream->keep_rows(4);
            auto read = stream->read_to(kHeight);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().text, whole.error().text);
            continue;
        }
        if (!source.rows) {
            EXPECT_FALSE(stream);
            continue;
        }
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->layout(), whole->layout);
        stream->keep_rows(5);  // the ring wraps several times
        for (std::uint32_t end = 3; end <= kHeight; end += 3) {
            ASSERT_TRUE(stream->read_to(end).has_value());
            const CropRect rows{1, end - 3, kWidth - 2, 3};
            DecodedImage band = stream->copy_region_rgba8(rows);
            DecodedImage expected = copy_region_rgba8(*whole, rows);
            EXPECT_TRUE(std::equal(band.u8().begin(), band.u8().end(), expected.u8().begin())) << "rows to " << end;
        }
    }
}

TEST(SliceStreaming, AListOutOfRowOrderIsDecodedWholeWithTheSameFiles) {
    TempDir dir;
    const std::filesystem::path path = dir / "s.png";
    write_file(path, encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight)));
    std::vector<SliceExportItem> slices = sorted_rects();
    std::swap(slices[0], slices[4]);  // "wide" ends below "a" and comes first
    SliceExportRequest request;
    request.slices = slices;
    EXPECT_FALSE(streaming_rows(request, kWidth, kHeight, kWidth * 4).has_value());
    Outcome whole = run(path, dir / "whole", slices, 2, SourceReading::Whole);
    ASSERT_TRUE(whole.ok) << whole.error;
    expect_same(run(path, dir / "auto", slices, 2, SourceReading::Auto), whole, whole.events);
}

TEST(SliceStreaming, AStopKeepsTheSameFilesAsTheWholeImageDoes) {
    TempDir dir;
    const std::filesystem::path path = dir / "s.png";
    write_file(path, encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight)));
    for (std::size_t stop_at : {1, 4, 9}) {
        SCOPED_TRACE("stopped at event " + std::to_string(stop_at));
        const std::string stop = std::to_string(stop_at);
        Outcome whole = run(path, dir / ("whole" + stop), grid(), 0, SourceReading::Whole, stop_at);
        ASSERT_TRUE(whole.ok) << whole.error;
        ASSERT_EQ(whole.events.size(), stop_at);
        expect_same(run(path, dir / ("auto" + stop), grid(), 0, SourceReading::Auto, stop_at), whole, whole.events);
    }
}

// A slice whose name leads through a file an earlier slice writes must fail
// as it does when the files are written one after another, so such a list
// is not read in bands.
TEST(SliceStreaming, ANameThroughAnotherSlicesFileFailsAsInOrder) {
    TempDir dir;
    const std::filesystem::path path = dir / "s.png";
    write_file(path, encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight)));
    std::vector<SliceExportItem> slices = {item("x", {0, 0, 8, 8}), item("y", {0, 4, 8, 8})};
    slices[0].custom_file_name = "d";
    slices[1].custom_file_name = "d.png/inner";
    Outcome whole = run(path, dir / "whole", slices, 0, SourceReading::Whole);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_NE(whole.summary.find("\"failedCount\":1"), std::string::npos) << whole.summary;
    expect_same(run(path, dir / "auto", slices, 0, SourceReading::Auto), whole, whole.events);
}

TEST(SliceStreaming, RowsKeptFollowTheSlicesAndTheBudget) {
    SliceExportRequest request;
    request.slices = {item("a", {0, 0, 10, 10}), item("b", {0, 5, 10, 10}), item("c", {0, 12, 10, 8})};
    // When "b" is cut ("a" already is), "b" and "c" need rows 5 to 14.
    EXPECT_EQ(streaming_rows(request, 20, 40, 80), std::optional<std::uint32_t>(10));
    request.slices.push_back(item("late", {0, 1, 5, 20}));  // needs row 1 until the end at 21
    EXPECT_EQ(streaming_rows(request, 20, 40, 80), std::optional<std::uint32_t>(20));
    EXPECT_FALSE(streaming_rows(request, 20, 40, kStreamingBytes / 10).has_value());
}

}  // namespace
}  // namespace vantilo::slice
