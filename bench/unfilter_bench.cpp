// Measures undoing PNG's row filters, in memory: 16 rows of 8192 pixels,
// each copied from the filtered image into place and unfiltered there below
// the one before (as the one-pass decoder does), for every filter and pixel
// size that decoder meets; the vector code against the byte-by-byte code.
// Filter 0 (None) is the copying alone.
//
//   build-dir/bench/unfilter_bench [--benchmark_filter=Paeth]
//
// The picture is photo-like (smooth gradients with a little grain), filtered
// with the filter measured: the byte-by-byte Paeth branches, and random
// bytes would make its branches mispredict far more than a photograph does.
//
// Figures on the development machine (2 shared cores, median of 3), in
// GB/s, the byte-by-byte code as it was (branching Paeth) -> the SSE4.1 code:
//   bpp          1          2          3          4          6          8
//   Sub      0.44->7.7  0.88->7.5  1.27->2.7  1.69->6.8  1.98->8.7  1.92->6.9
//   Up       15.6->27.6 15.2->19.3 15.5->18.1 15.2->26.2 14.3->24.8 14.1->22.9
//   Average  0.35->0.63 0.66->1.24 0.97->2.09 1.12->2.74 1.13->4.00 1.13->5.19
//   Paeth    0.12->0.33 0.13->0.64 0.13->1.00 0.14->1.37 0.14->2.03 0.14->2.69
// Vector integer operations take two cycles on this processor, so Average
// (pavgb, psubb per pixel) and Paeth (three levels of compare and blend)
// are bound by their chains. On the 8192 x 8192 photograph the unfiltering
// went from about 0.6 s to 0.12 s of the decode.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/codecs/png_unfilter.h"

namespace vantilo {
namespace {

constexpr std::size_t kWidth = 8192;
constexpr std::size_t kRows = 16;

int paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// kRows x kWidth pixels of `bpp` bytes, every row filtered with `filter`.
std::vector<std::uint8_t> filtered_photo(int filter, std::size_t bpp) {
    std::size_t stride = kWidth * bpp;
    std::vector<std::uint8_t> picture(stride * kRows);
    std::mt19937 generator(7);
    for (std::size_t y = 0; y < kRows; ++y)
        for (std::size_t x = 0; x < kWidth; ++x)
            for (std::size_t k = 0; k < bpp; ++k) {
                double smooth = 128 + 100 * std::sin(double(x) / (300 + 40 * k) + double(y) / 90 + double(k));
                picture[y * stride + x * bpp + k] = std::uint8_t(int(smooth) + int(generator() % 7) - 3);
            }
    std::vector<std::uint8_t> filtered(picture.size());
    for (std::size_t y = 0; y < kRows; ++y)
        for (std::size_t i = 0; i < stride; ++i) {
            int a = i >= bpp ? picture[y * stride + i - bpp] : 0;
            int b = y > 0 ? picture[(y - 1) * stride + i] : 0;
            int c = y > 0 && i >= bpp ? picture[(y - 1) * stride + i - bpp] : 0;
            int predictor = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c)
                                          : 0;
            filtered[y * stride + i] = std::uint8_t(picture[y * stride + i] - predictor);
        }
    return filtered;
}

template <bool Fast>
void BM_Unfilter(benchmark::State& state) {
    auto filter = std::uint8_t(state.range(0));
    auto bpp = std::size_t(state.range(1));
    std::size_t stride = kWidth * bpp;
    std::vector<std::uint8_t> filtered = filtered_photo(filter, bpp);
    std::vector<std::uint8_t> image(stride * kRows);
    std::vector<std::uint8_t> zeros(stride, 0);
    for (auto _ : state) {
        const std::uint8_t* prior = zeros.data();
        for (std::size_t row = 0; row < kRows; ++row) {
            std::uint8_t* target = image.data() + row * stride;
            std::memcpy(target, filtered.data() + row * stride, stride);
            if (Fast)
                codecs::png::unfilter_row(filter, target, prior, stride, bpp);
            else
                codecs::png::unfilter_row_portable(filter, target, prior, stride, bpp);
            prior = target;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * stride * kRows));
}

void unfilter_cases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"filter", "bpp"});
    for (int filter = 0; filter <= 4; ++filter)
        for (int bpp : {1, 2, 3, 4, 6, 8})
            bench->Args({filter, bpp});
}

BENCHMARK(BM_Unfilter<true>)->Name("Unfilter/vector")->Apply(unfilter_cases);
BENCHMARK(BM_Unfilter<false>)->Name("Unfilter/portable")->Apply(unfilter_cases);

}  // namespace
}  // namespace vantilo

BENCHMARK_MAIN();
