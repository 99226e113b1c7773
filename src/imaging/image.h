#pragma once
// The decoded image: width, height and a pixel buffer in one of ten layouts.
// Samples are stored interleaved, row after row, with no padding between rows.
// 16-bit samples are native integers (not byte-swapped file order); float
// samples are nominally 0..1.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace vantilo {

enum class PixelLayout {
    Grey8,
    GreyAlpha8,
    Rgb8,
    Rgba8,
    Grey16,
    GreyAlpha16,
    Rgb16,
    Rgba16,
    RgbF32,
    RgbaF32,
};

enum class SampleType { U8, U16, F32 };

constexpr unsigned channel_count(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::Grey16: return 1;
    case PixelLayout::GreyAlpha8:
    case PixelLayout::GreyAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::RgbF32: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::RgbaF32: return 4;
    }
    return 0;
}

constexpr SampleType sample_type(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::GreyAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return SampleType::U8;
    case PixelLayout::Grey16:
    case PixelLayout::GreyAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return SampleType::U16;
    case PixelLayout::RgbF32:
    case PixelLayout::RgbaF32: return SampleType::F32;
    }
    return SampleType::U8;
}

constexpr std::size_t bytes_per_sample(PixelLayout layout) {
    switch (sample_type(layout)) {
    case SampleType::U8: return 1;
    case SampleType::U16: return 2;
    case SampleType::F32: return 4;
    }
    return 1;
}

constexpr bool has_alpha(PixelLayout layout) {
    unsigned channels = channel_count(layout);
    return channels == 2 || channels == 4;
}

constexpr bool is_grey(PixelLayout layout) { return channel_count(layout) <= 2; }

// Bytes a width x height image of `layout` needs, or 0 when the product
// overflows 64 bits (callers treat that as "too large").
constexpr std::uint64_t image_byte_size(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    std::uint64_t pixels = std::uint64_t(width) * height;  // cannot overflow: both are 32-bit
    std::uint64_t per_pixel = channel_count(layout) * bytes_per_sample(layout);
    if (pixels != 0 && per_pixel > UINT64_MAX / pixels)
        return 0;
    return pixels * per_pixel;
}

// Pixel buffers are large and written once from start to end, so most of
// their cost on a fresh process is the page faults of first touch. Blocks of
// 1 MiB and more are populated before use in one call; from 16 MiB they also
// ask the kernel for transparent huge pages (512 times fewer faults, fewer
// TLB misses).
void prepare_pixel_memory(void* memory, std::size_t bytes) noexcept;

template <class T>
struct PixelAllocator {
    using value_type = T;

    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* memory = ::operator new(count * sizeof(T));
        prepare_pixel_memory(memory, count * sizeof(T));
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) noexcept { ::operator delete(memory); }

    // A sized vector's samples are left as the allocation found them: the
    // codecs and the pixel steps write every one, and zeroing hundreds of
    // megabytes first only to overwrite them costs a tenth of a decode. A
    // vector made with an explicit value (PixelVector<T>(count, T{})) is
    // filled with it as usual.
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using PixelVector = std::vector<T, PixelAllocator<T>>;

using PixelBuffer = std::variant<PixelVector<std::uint8_t>, PixelVector<std::uint16_t>, PixelVector<float>>;

// An image that owns its pixels. Cheap to move; the shared imaging steps
// never change one in place, they return a new image.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgba8;
    PixelBuffer pixels;

    // A zero-filled image. The caller checks the size budget first.
    static DecodedImage blank(std::uint32_t width, std::uint32_t height, PixelLayout layout);
    // An image whose samples the caller writes, every one, before anything
    // reads them (they start as whatever the memory held).
    static DecodedImage for_overwrite(std::uint32_t width, std::uint32_t height, PixelLayout layout);

    std::size_t sample_count() const { return std::size_t(width) * height * channel_count(layout); }

    std::span<std::uint8_t> u8() { return std::get<0>(pixels); }
    std::span<const std::uint8_t> u8() const { return std::get<0>(pixels); }
    std::span<std::uint16_t> u16() { return std::get<1>(pixels); }
    std::span<const std::uint16_t> u16() const { return std::get<1>(pixels); }
    std::span<float> f32() { return std::get<2>(pixels); }
    std::span<const float> f32() const { return std::get<2>(pixels); }
};

inline DecodedImage DecodedImage::blank(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    DecodedImage image{width, height, layout, {}};
    std::size_t count = image.sample_count();
    switch (sample_type(layout)) {
    case SampleType::U8: image.pixels = PixelVector<std::uint8_t>(count, 0); break;
    case SampleType::U16: image.pixels = PixelVector<std::uint16_t>(count, 0); break;
    case SampleType::F32: image.pixels = PixelVector<float>(count, 0.0f); break;
    }
    return image;
}

inline DecodedImage DecodedImage::for_overwrite(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    DecodedImage image{width, height, layout, {}};
    std::size_t count = image.sample_count();
    switch (sample_type(layout)) {
    case SampleType::U8: image.pixels = PixelVector<std::uint8_t>(count); break;
    case SampleType::U16: image.pixels = PixelVector<std::uint16_t>(count); break;
    case SampleType::F32: image.pixels = PixelVector<float>(count); break;
    }
    return image;
}

}  // namespace vantilo
