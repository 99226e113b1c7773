// Measures the resampler on a large photograph-sized image, in memory: no
// decoding or encoding is timed. The headline case is a 6000 x 4000 8-bit RGB
// image scaled to 50 % with Lanczos-3; resize_notes.md compares it with
// libvips, ImageMagick and Pillow doing the same.
//
//   build-dir/bench/resize_bench [--benchmark_filter=Lanczos3]
//
// Besides time, each case reports how much memory one resample needs on top
// of its source: `extra_MiB` is the growth of the process's peak resident
// size during one run (measured by resetting the peak through
// /proc/self/clear_refs), `result_MiB` the size of the result alone. Their
// difference is everything else the resampler holds: the weights and the few
// intermediate rows it keeps.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "imaging/resize.h"

namespace vantilo {
namespace {

// Smooth gradients with a little grain: costs what a photograph costs (the
// resampler's speed does not depend on the content, but its memory pattern
// should not be flattered by a constant image).
DecodedImage photo_like(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    DecodedImage image = DecodedImage::blank(width, height, layout);
    const unsigned channels = channel_count(layout);
    std::uint32_t noise = 1;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                noise = noise * 1103515245u + 12345u;
                double level = (double(x) / width * (c + 1) + double(y) / height) / (c + 2);
                level += double((noise >> 16) & 15) / 1024.0;
                std::size_t i = (std::size_t(y) * width + x) * channels + c;
                switch (sample_type(layout)) {
                case SampleType::U8: image.u8()[i] = std::uint8_t(level * 255); break;
                case SampleType::U16: image.u16()[i] = std::uint16_t(level * 65535); break;
                case SampleType::F32: image.f32()[i] = float(level); break;
                }
            }
    return image;
}

// Resident set size values of this process, in KiB, from /proc/self/status.
std::uint64_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1));
    return 0;
}

// Runs one resample with the peak reset first; the growth of the peak above
// the resident size before it, in MiB. Zero when the kernel does not allow
// the reset.
double extra_memory_mib(const DecodedImage& source, ImageSize size, ResampleFilter filter) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset)
            return 0.0;
    }
    std::uint64_t before = status_kib("VmRSS");
    {
        auto result = resample(source, size, filter);
        benchmark::DoNotOptimize(result);
    }
    std::uint64_t peak = status_kib("VmHWM");
    return peak > before ? double(peak - before) / 1024.0 : 0.0;
}

void run_case(benchmark::State& state, PixelLayout layout, std::uint32_t width, std::uint32_t height, ImageSize target,
              ResampleFilter filter) {
    static DecodedImage source;
    if (source.width != width || source.height != height || source.layout != layout)
        source = photo_like(width, height, layout);
    for (auto _ : state) {
        auto result = resample(source, target, filter);
        if (!result) {
            state.SkipWithError(result.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(result->pixels);
    }
    double result_bytes = double(image_byte_size(target.width, target.height, layout));
    state.counters["result_MiB"] = result_bytes / (1024.0 * 1024.0);
    state.counters["extra_MiB"] = extra_memory_mib(source, target, filter);
    state.counters["source_Mpx/s"] =
        benchmark::Counter(double(width) * height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

void Rgb8_Half_Lanczos3(benchmark::State& state) {
    run_case(state, PixelLayout::Rgb8, kWidth, kHeight, {3000, 2000}, ResampleFilter::Lanczos3);
}
void Rgb8_Half_CatmullRom(benchmark::State& state) {
    run_case(state, PixelLayout::Rgb8, kWidth, kHeight, {3000, 2000}, ResampleFilter::CatmullRom);
}
void Rgb8_Half_Triangle(benchmark::State& state) {
    run_case(state, PixelLayout::Rgb8, kWidth, kHeight, {3000, 2000}, ResampleFilter::Triangle);
}
void Rgb8_Half_Nearest(benchmark::State& state) {
    run_case(state, PixelLayout::Rgb8, kWidth, kHeight, {3000, 2000}, ResampleFilter::Nearest);
}
void Rgb8_Thumbnail_Lanczos3(benchmark::State& state) {
    run_case(state, PixelLayout::Rgb8, kWidth, kHeight, {300, 200}, ResampleFilter::Lanczos3);
}
void Rgb8_Double_Lanczos3(benchmark::State& state) {
    run_case(state, PixelLayout::Rgb8, 3000, 2000, {6000, 4000}, ResampleFilter::Lanczos3);
}
void Rgba8_Half_Lanczos3(benchmark::State& state) {
    run_case(state, PixelLayout::Rgba8, kWidth, kHeight, {3000, 2000}, ResampleFilter::Lanczos3);
}
void Grey8_Half_Lanczos3(benchmark::State& state) {
    run_case(state, PixelLayout::Grey8, kWidth, kHeight, {3000, 2000}, ResampleFilter::Lanczos3);
}
void Rgb16_Half_Lanczos3(benchmark::State& state) {
    run_case(state, PixelLayout::Rgb16, kWidth, kHeight, {3000, 2000}, ResampleFilter::Lanczos3);
}
void RgbF32_Half_Lanczos3(benchmark::State& state) {
    run_case(state, PixelLayout::RgbF32, kWidth, kHeight, {3000, 2000}, ResampleFilter::Lanczos3);
}

BENCHMARK(Rgb8_Half_Lanczos3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Rgb8_Half_CatmullRom)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Rgb8_Half_Triangle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Rgb8_Half_Nearest)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Rgb8_Thumbnail_Lanczos3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Rgb8_Double_Lanczos3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Rgba8_Half_Lanczos3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Grey8_Half_Lanczos3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Rgb16_Half_Lanczos3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RgbF32_Half_Lanczos3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace vantilo

int main(int argc, char** argv) {
    // Large blocks always come from their own mappings and go back to the
    // system when freed, so that the resident size shows what one resample
    // needs rather than what an earlier one left in the heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
