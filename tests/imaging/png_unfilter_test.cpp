// PNG's row filters undone: the vector code and the byte-by-byte code both
// against a plain reading of the filter definitions, for every filter, every
// pixel size the decoder meets and row lengths around the vector widths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/codecs/png_unfilter.h"

namespace vantilo {
namespace {

using Row = std::vector<std::uint8_t>;
using UnfilterFn = bool (*)(std::uint8_t, std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);

std::uint8_t paeth_predictor(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// Straight from the definitions, with a separate output row.
Row reference_unfilter(int filter, const Row& filtered, const Row& prior, std::size_t bpp) {
    Row out(filtered.size());
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        int a = i >= bpp ? out[i - bpp] : 0;
        int b = prior[i];
        int c = i >= bpp ? prior[i - bpp] : 0;
        int predictor = 0;
        switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth_predictor(a, b, c); break;
        }
        out[i] = std::uint8_t(filtered[i] + predictor);
    }
    return out;
}

Row random_bytes(std::mt19937& generator, std::size_t size) {
    Row bytes(size);
    for (auto& byte : bytes)
        byte = std::uint8_t(generator());
    return bytes;
}

// Bytes drawn from a few values only, so that Paeth's distances tie often.
Row tie_prone_bytes(std::mt19937& generator, std::size_t size) {
    static const std::uint8_t kValues[] = {0, 1, 2, 127, 128, 254, 255};
    Row bytes(size);
    for (auto& byte : bytes)
        byte = kValues[generator() % std::size(kValues)];
    return bytes;
}

struct Implementation {
    const char* name;
    UnfilterFn unfilter;
};

const Implementation kImplementations[] = {
    {"dispatched", &codecs::png::unfilter_row},
    {"portable", &codecs::png::unfilter_row_portable},
};

const std::size_t kPixelSizes[] = {1, 2, 3, 4, 6, 8};
// One pixel, a few, lengths around 16 bytes either way, and a long odd one.
const std::size_t kPixelCounts[] = {1, 2, 3, 5, 7, 15, 16, 17, 33, 1001};

// Every filter x pixel size x row length, on the first row of an image
// (nothing above) and on one below another. The rows sit back to back in
// one buffer ending with the row itself, as in the decoder, so a read or
// write past either row's end shows up under AddressSanitizer, and a write
// into the row above shows up as a wrong result in the next row.
TEST(PngUnfilter, MatchesTheDefinitions) {
    std::mt19937 generator(20240611);
    for (const Implementation& implementation : kImplementations) {
        for (int filter = 0; filter <= 4; ++filter) {
            for (std::size_t bpp : kPixelSizes) {
                for (std::size_t pixels : kPixelCounts) {
                    for (bool tie_prone : {false, true}) {
                        std::size_t size = pixels * bpp;
                        std::string where = std::string(implementation.name) + " filter " + std::to_string(filter) +
                                            " bpp " + std::to_string(bpp) + " pixels " + std::to_string(pixels) +
                                            (tie_prone ? " tie-prone" : "");
                        SCOPED_TRACE(where);
                        auto make = [&] {
                            return tie_prone ? tie_prone_bytes(generator, size) : random_bytes(generator, size);
                        };
                        Row first_filtered = make(), second_filtered = make();
                        Row zeros(size, 0);
                        Row first = reference_unfilter(filter, first_filtered, zeros, bpp);
                        Row second = reference_unfilter(filter, second_filtered, first, bpp);

                        std::unique_ptr<std::uint8_t[]> zero_row(new std::uint8_t[size]());
                        std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[2 * size]);
                        std::copy(first_filtered.begin(), first_filtered.end(), image.get());
                        std::copy(second_filtered.begin(), second_filtered.end(), image.get() + size);
                        ASSERT_TRUE(
                            implementation.unfilter(std::uint8_t(filter), image.get(), zero_row.get(), size, bpp));
                        ASSERT_EQ(Row(image.get(), image.get() + size), first);
                        ASSERT_TRUE(
                            implementation.unfilter(std::uint8_t(filter), image.get() + size, image.get(), size, bpp));
                        ASSERT_EQ(Row(image.get(), image.get() + size), first);
                        ASSERT_EQ(Row(image.get() + size, image.get() + 2 * size), second);
                        ASSERT_EQ(Row(zero_row.get(), zero_row.get() + size), zeros);
                    }
                }
            }
        }
    }
}

// Paeth's choice for every left, above and upper-left byte value: rows of
// two 8-byte pixels, the second one's bytes each a different (a, b, c),
// with nothing added to the predictor so that the result is the choice.
TEST(PngUnfilter, PaethPicksAsDefinedForEveryNeighbourhood) {
    constexpr std::size_t kLanes = 8;
    for (const Implementation& implementation : kImplementations) {
        SCOPED_TRACE(implementation.name);
        Row row(2 * kLanes), prior(2 * kLanes);
        for (std::uint32_t start = 0; start < (1u << 24); start += kLanes) {
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                std::uint32_t abc = start + std::uint32_t(lane);
                std::uint8_t a = std::uint8_t(abc >> 16), b = std::uint8_t(abc >> 8), c = std::uint8_t(abc);
                prior[lane] = c;
                prior[kLanes + lane] = b;
                row[lane] = std::uint8_t(a - c);  // the first pixel's predictor is the byte above it
                row[kLanes + lane] = 0;
            }
            ASSERT_TRUE(implementation.unfilter(4, row.data(), prior.data(), row.size(), kLanes));
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                std::uint32_t abc = start + std::uint32_t(lane);
                int a = int(abc >> 16), b = int(abc >> 8 & 0xff), c = int(abc & 0xff);
                ASSERT_EQ(row[kLanes + lane], paeth_predictor(a, b, c)) << "a " << a << " b " << b << " c " << c;
            }
        }
    }
}

TEST(PngUnfilter, RejectsUndefinedFilterTypes) {
    for (const Implementation& implementation : kImplementations) {
        for (int filter : {5, 6, 255}) {
            SCOPED_TRACE(std::string(implementation.name) + " filter " + std::to_string(filter));
            Row row = {1, 2, 3, 4}, prior = {5, 6, 7, 8};
            EXPECT_FALSE(implementation.unfilter(std::uint8_t(filter), row.data(), prior.data(), row.size(), 4));
        }
    }
}

}  // namespace
}  // namespace vantilo
