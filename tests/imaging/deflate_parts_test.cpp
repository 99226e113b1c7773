/*
 * Checks that data compressed in separate pieces forms one valid deflate stream. Inputs from a
 * fixed random seed are compressed part by part with libdeflate, each part but the last is altered
 * by make_continuable so that another can follow, and a different reader inflates the joined
 * bytes. The later tests go up a level, to zlib_compress_parts, which has each part filled by a
 * callback, and then to a whole PNG that must not depend on the number of threads.
 */
#include "imaging/codecs/deflate_parts.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "imaging/codecs/encoders.h"
#include "support/reference_codecs.h"

namespace vantilo::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs that make libdeflate choose each kind of block: stored (noise),
// fixed (short inputs), dynamic (text-like and smooth data), long runs.
Bytes sample_input(const std::string& kind, std::size_t size) {
    // The seed is fixed and std::mt19937 is fully specified, so every run and platform compresses
    // the same bytes. An unknown kind falls through to the gradient.
    Bytes data(size);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < size; ++i) {
        if (kind == "noise")
            data[i] = std::uint8_t(random());
        else if (kind == "zeros")
            data[i] = 0;
        else if (kind == "words")
            data[i] = std::uint8_t("the quick brown fox jumps over the lazy dog "[(i * 7 + random() % 3) % 44]);
        else  // a gradient with a little grain, like filtered image rows
            data[i] = std::uint8_t(i / 512 + random() % 4);
    }
    return data;
}

// `room` only enlarges the buffer offered to libdeflate; the returned vector is cut to the
// compressed size. A caller that needs spare bytes behind the stream must resize it again.
Bytes raw_deflate(const std::uint8_t* data, std::size_t size, int level, std::size_t room) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, size) + room);
    out.resize(libdeflate_deflate_compress(compressor, data, size, out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

TEST(DeflateParts, JoinedPartsInflateToTheWholeInput) {
    const char* kKinds[] = {"noise", "zeros", "words", "gradient"};
    const std::size_t kSizes[] = {1, 100, 70'000, 1'000'000};
    const int kLevels[] = {1, 6, 9, 12};
    for (const char* kind : kKinds)
        for (std::size_t size : kSizes)
            for (int level : kLevels) {
                Bytes input = sample_input(kind, size);
                // Three unequal parts (a single byte among them where possible).
                std::size_t cuts[] = {0, std::min<std::size_t>(1, size), size / 2 + 1, size};
                Bytes joined;
                for (int k = 0; k < 3; ++k) {
                    std::size_t begin = std::min(cuts[k], size), end = std::min(cuts[k + 1], size);
                    Bytes part = raw_deflate(input.data() + begin, end - begin, level, 5);
                    // The last part keeps its mark for the final block; without it the joined
                    // stream would have no end.
                    if (k < 2) {
                        std::size_t part_size = part.size();
                        // An empty stored block takes at most five bytes here: its three header
                        // bits with padding, and four bytes of length fields.
                        part.resize(part_size + 5);
                        // Updates part_size to the new end of the stream. The resize afterwards
                        // drops the unused spare bytes, which would otherwise corrupt the join.
                        ASSERT_TRUE(make_continuable(part.data(), part_size, part.size()))
                            << kind << " " << size << " level " << level << " part " << k;
                        part.resize(part_size);
                    }
                    joined.insert(joined.end(), part.begin(), part.end());
                }
                // zlib reads the joined stream back: an independent reader.
                std::optional<Bytes> inflated = testing_support::inflate_raw_exactly(joined);
                ASSERT_TRUE(inflated) << kind << " " << size << " level " << level;
                EXPECT_TRUE(*inflated == input) << kind << " " << size << " level " << level;
            }
}

TEST(DeflateParts, RefusesAnythingButOneCompleteStreamAndLeavesItAlone) {
    Bytes good = raw_deflate(sample_input("words", 50'000).data(), 50'000, 6, 0);
    Bytes cut(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes noise = sample_input("noise", 4096);
    Bytes bad_stored = {0x01, 0x05, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5};  // length and its complement disagree
    // The low three bits are all set: a final block of type 3, which deflate reserves.
    Bytes reserved_type = {0x07};
    for (const Bytes* input : {&cut, &trailing, &noise, &bad_stored, &reserved_type}) {
        Bytes data = *input;
        std::size_t size = data.size();
        // The five extra bytes make sure that a refusal is due to the stream and not to missing
        // room.
        data.resize(size + 5, 0xaa);
        EXPECT_FALSE(make_continuable(data.data(), size, data.size()));
        EXPECT_EQ(size, input->size());
        EXPECT_TRUE(std::equal(input->begin(), input->end(), data.begin()));
    }
    // A valid stream this time, but with its capacity equal to its size.
    Bytes no_room = good;
    std::size_t size = no_room.size();
    EXPECT_FALSE(make_continuable(no_room.data(), size, size)) << "needs room for the stored block";
    EXPECT_EQ(no_room, good);
}

TEST(DeflateParts, PartsAreCutBySizeAlone) {
    // Pins the edges: one part until a byte below 8 MiB, two from 8 MiB, and eight for both 72 MiB
    // and 1 GiB. The thread count is no input, so it cannot change the output.
    const std::pair<std::size_t, std::size_t> kCases[] = {
        {0, 1}, {(8u << 20) - 1, 1}, {8u << 20, 2}, {(12u << 20) + 5, 3}, {72u << 20, 8}, {1u << 30, 8},
    };
    for (auto [size, parts] : kCases)
        EXPECT_EQ(deflate_part_count(size), parts) << size;
}

TEST(DeflateParts, ZlibStreamMatchesOneCallForOnePartAndInflatesForMany) {
    Bytes input = sample_input("gradient", 3'000'000);
    for (int level : {1, 6, 9}) {
        // Parts are given by their end offsets, so a single end equal to the input size means one
        // part. The data is already complete and the callback has nothing to do.
        std::size_t whole[] = {input.size()};
        std::optional<ZlibStream> one = zlib_compress_parts(input.data(), whole, level, [](std::size_t) {});
        ASSERT_TRUE(one);
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        Bytes expected(libdeflate_zlib_compress_bound(compressor, input.size()));
        expected.resize(
            libdeflate_zlib_compress(compressor, input.data(), input.size(), expected.data(), expected.size()));
        libdeflate_free_compressor(compressor);
        EXPECT_TRUE(Bytes(one->bytes.get(), one->bytes.get() + one->size) == expected) << "level " << level;

        // Parts filled by their own prepare call, as the PNG writer does.
        Bytes data(input.size(), 0);
        std::size_t ends[] = {1'000'000, 1'000'001, 2'500'000, input.size()};
        std::vector<int> prepared(4, 0);
        // Each call touches only its own counter and its own byte range, so calls for different
        // parts need no lock. The second part is a single byte.
        std::optional<ZlibStream> many = zlib_compress_parts(data.data(), ends, level, [&](std::size_t k) {
            ++prepared[k];
            std::size_t begin = k == 0 ? 0 : ends[k - 1];
            std::memcpy(data.data() + begin, input.data() + begin, ends[k] - begin);
        });
        ASSERT_TRUE(many);
        EXPECT_EQ(prepared, std::vector<int>(4, 1));
        Bytes stream(many->bytes.get(), many->bytes.get() + many->size);
        EXPECT_EQ(stream[0], expected[0]) << "same zlib header";
        EXPECT_EQ(stream[1], expected[1]) << "same zlib header";
        EXPECT_TRUE(testing_support::inflate_all(stream) == input) << "level " << level;
    }
}

// A PNG large enough to be written in parts: the same bytes whether the
// parts run on several threads or one after another, and the pixels intact.
TEST(DeflateParts, LargePngIsTheSameFileOnAnyNumberOfThreads) {
    DecodedImage image{1500, 1500, PixelLayout::Rgb16, PixelVector<std::uint16_t>(std::size_t(1500) * 1500 * 3)};
    std::mt19937 random(3);
    auto samples = image.u16();
    // A slope across and down with some noise. The largest sums pass 65535 and wrap, which is
    // harmless because the same samples are compared at the end.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint16_t((i / 3 % 1500) * 40 + (i / 4500) * 7 + random() % 64);
    // 13,501,500 bytes with one filter byte per row. If the image fell to a single part, the
    // comparison below would prove nothing about threads.
    ASSERT_GE(deflate_part_count((std::size_t(1500) * 6 + 1) * 1500), 2u);

    struct Collect final : ByteSink {
        Bytes bytes;
        Result<void> write(const void* data, std::size_t size) override {
            bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(data),
                         static_cast<const std::uint8_t*>(data) + size);
            return {};
        }
    };
    Collect parallel, serial;
    ASSERT_TRUE(encode_png(image, parallel, PngPreset::Default));
    {
        // Lasts until the end of the block, so only the second encoding runs under it.
        SerialScope one_thread;
        ASSERT_TRUE(encode_png(image, serial, PngPreset::Default));
    }
    EXPECT_TRUE(parallel.bytes == serial.bytes);

    std::string file(parallel.bytes.begin(), parallel.bytes.end());
    // The IDAT chunks together carry one zlib stream, so their data must be joined before
    // inflating.
    Bytes idat;
    for (const auto& chunk : testing_support::png_chunks(file))
        if (chunk.type == "IDAT")
            idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
    Bytes raw = testing_support::inflate_all(idat);
    ASSERT_EQ(raw.size(), (std::size_t(1500) * 6 + 1) * 1500);
    // Row 0 is filtered against zeros; check its samples after unfiltering.
    std::size_t row_bytes = 1500 * 6;
    Bytes row(raw.begin() + 1, raw.begin() + 1 + std::ptrdiff_t(row_bytes));
    // Filter 1 stores the difference from the byte six back, one RGB pixel of 16 bits. Undoing it
    // must run left to right, as each byte needs the restored one before it.
    if (raw[0] == 1)
        for (std::size_t i = 6; i < row_bytes; ++i)
            row[i] = std::uint8_t(row[i] + row[i - 6]);
    ASSERT_TRUE(raw[0] == 0 || raw[0] == 1) << "first row filter " << int(raw[0]);
    for (std::size_t i = 0; i < 1500 * 3; ++i)
        ASSERT_EQ((row[2 * i] << 8 | row[2 * i + 1]), samples[i]) << i;
}

}  // namespace
}  // namespace vantilo::codecs
