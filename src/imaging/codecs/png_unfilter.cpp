// PNG's row filters undone in place.
//
// Sub, Average and Paeth chain every pixel to the one on its left, so a row
// is one long dependency; the bytes of a pixel are independent of each
// other, though. On x86-64 a pixel (up to 8 bytes) is handled as one vector
// and the chain kept as short as it goes: the left pixel stays in a
// register, everything taken from the row above is worked out off the
// chain. SSE4.1 is asked for at run time; without it, and on other
// processors, the rows are unfiltered byte by byte.

#include "imaging/codecs/png_unfilter.h"

#include <cstring>

#include "common/cpu_dispatch.h"

#if defined(__x86_64__) || defined(_M_X64)
#define VANTILO_UNFILTER_X86 1
#include <immintrin.h>
#endif

namespace vantilo::codecs::png {

bool unfilter_row_portable(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                           std::size_t bpp) {
    switch (filter) {
    case 0: return true;
    case 1:
        for (std::size_t i = bpp; i < size; ++i)
            row[i] = std::uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (std::size_t i = 0; i < size; ++i)
            row[i] = std::uint8_t(row[i] + prior[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < bpp; ++i)
            row[i] = std::uint8_t(row[i] + (prior[i] >> 1));
        for (std::size_t i = bpp; i < size; ++i)
            row[i] = std::uint8_t(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        for (std::size_t i = 0; i < bpp; ++i)
            row[i] = std::uint8_t(row[i] + prior[i]);  // left and upper left are zero: Paeth picks above
        for (std::size_t i = bpp; i < size; ++i) {
            int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
            int p = b - c, q = a - c;
            int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
            // Chosen with masks rather than branches: in a photograph the
            // choice is close to random, and compilers keep a branch for a
            // plain condition here.
            int nearer = pb <= pc ? b : c;
            int nearest = pb <= pc ? pb : pc;
            int take_a = -int(pa <= nearest);
            int predictor = (a & take_a) | (nearer & ~take_a);
            row[i] = std::uint8_t(row[i] + predictor);
        }
        return true;
    default: return false;
    }
}

#if defined(VANTILO_UNFILTER_X86)

#define VANTILO_SSE41 __attribute__((target("sse4.1")))

namespace {

// A pixel's B bytes into the low bytes of a vector, and back. The "wide"
// forms of the 3- and 6-byte pixels move 4 and 8 bytes: they may only be
// used where another pixel follows in the same row, and a wide store
// spoils that pixel's first bytes, so those must be loaded before.
template <int B>
VANTILO_SSE41 inline __m128i load_exact(const std::uint8_t* at) {
    if constexpr (B == 1) {
        return _mm_cvtsi32_si128(at[0]);
    } else if constexpr (B == 2) {
        std::uint16_t v;
        std::memcpy(&v, at, 2);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (B == 3) {
        std::uint16_t v;
        std::memcpy(&v, at, 2);
        return _mm_cvtsi32_si128(int(v) | int(at[2]) << 16);
    } else if constexpr (B == 4) {
        std::int32_t v;
        std::memcpy(&v, at, 4);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (B == 6) {
        std::uint32_t low;
        std::uint16_t high;
        std::memcpy(&low, at, 4);
        std::memcpy(&high, at + 4, 2);
        return _mm_cvtsi64_si128(std::int64_t(std::uint64_t(low) | std::uint64_t(high) << 32));
    } else {
        static_assert(B == 8);
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    }
}

template <int B>
VANTILO_SSE41 inline __m128i load_wide(const std::uint8_t* at) {
    if constexpr (B == 3)
        return load_exact<4>(at);
    else if constexpr (B == 6)
        return load_exact<8>(at);
    else
        return load_exact<B>(at);
}

template <int B>
VANTILO_SSE41 inline void store_exact(std::uint8_t* at, __m128i v) {
    if constexpr (B == 1) {
        at[0] = std::uint8_t(_mm_cvtsi128_si32(v));
    } else if constexpr (B == 2) {
        auto bytes = std::uint16_t(_mm_cvtsi128_si32(v));
        std::memcpy(at, &bytes, 2);
    } else if constexpr (B == 3) {
        auto bytes = std::uint32_t(_mm_cvtsi128_si32(v));
        auto low = std::uint16_t(bytes);
        std::memcpy(at, &low, 2);
        at[2] = std::uint8_t(bytes >> 16);
    } else if constexpr (B == 4) {
        std::int32_t bytes = _mm_cvtsi128_si32(v);
        std::memcpy(at, &bytes, 4);
    } else if constexpr (B == 6) {
        auto bytes = std::uint64_t(_mm_cvtsi128_si64(v));
        auto low = std::uint32_t(bytes);
        auto high = std::uint16_t(bytes >> 32);
        std::memcpy(at, &low, 4);
        std::memcpy(at + 4, &high, 2);
    } else {
        static_assert(B == 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v);
    }
}

template <int B>
VANTILO_SSE41 inline void store_wide(std::uint8_t* at, __m128i v) {
    if constexpr (B == 3)
        store_exact<4>(at, v);
    else if constexpr (B == 6)
        store_exact<8>(at, v);
    else
        store_exact<B>(at, v);
}

// Runs `step` over pixels [first, count) of the row, left to right: it gets
// the pixel's filtered bytes and the bytes above it and returns the pixel.
// Each pixel's bytes are loaded before the one before it is stored.
template <int B, class Step>
VANTILO_SSE41 inline void each_pixel(std::uint8_t* row, const std::uint8_t* prior, std::size_t first, std::size_t count,
                                     Step& step) {
    if (first >= count)
        return;
    std::size_t i = first;
    __m128i filtered = i + 1 < count ? load_wide<B>(row + i * B) : load_exact<B>(row + i * B);
    for (; i + 2 < count; ++i) {
        __m128i next = load_wide<B>(row + (i + 1) * B);
        store_wide<B>(row + i * B, step(filtered, load_wide<B>(prior + i * B)));
        filtered = next;
    }
    if (i + 1 < count) {
        __m128i next = load_exact<B>(row + (i + 1) * B);
        store_wide<B>(row + i * B, step(filtered, load_wide<B>(prior + i * B)));
        filtered = next;
        ++i;
    }
    store_exact<B>(row + i * B, step(filtered, load_exact<B>(prior + i * B)));
}

// Sub: the left pixel added, bytewise.
struct SubStep {
    __m128i left;
    VANTILO_SSE41 __m128i operator()(__m128i filtered, __m128i) {
        left = _mm_add_epi8(left, filtered);
        return left;
    }
};

// Average: floor((left + above) / 2) added. With x' = 255 - x it is
// 255 - ceil((left' + above') / 2), which pavgb gives; keeping left' as the
// running value, the chain per pixel is one pavgb and one subtraction:
// result' = pavgb(left', above') - filtered.
struct AverageStep {
    __m128i left_inverted;
    VANTILO_SSE41 __m128i operator()(__m128i filtered, __m128i above) {
        const __m128i ones = _mm_set1_epi8(-1);
        left_inverted = _mm_sub_epi8(_mm_avg_epu8(left_inverted, _mm_xor_si128(above, ones)), filtered);
        return _mm_xor_si128(left_inverted, ones);
    }
};

// Paeth in 16-bit lanes. With a left, b above, c upper left, k = |b - c|
// and e = 2c - b (so that |c - e| = k too), Paeth picks a when
// |a - c| >= k and |a - e| >= k, which is when a lies outside
// (min(c, e) - k, max(c, e) + k), the same as outside (min(b, f), max(b, f))
// with f = 3c - 2b; otherwise b when a is at least as near to c as to e,
// that is on c's side of their midpoint (ties to b), and c past it. The
// bounds, the midpoint and the sums of the filtered bytes with b and with c
// only depend on the row above, so the chain from one pixel's a to the
// next is three comparisons, then a blend and an and, then a blend.
struct PaethStep {
    __m128i left;        // a, one byte per 16-bit lane
    __m128i upper_left;  // c
    VANTILO_SSE41 __m128i operator()(__m128i filtered, __m128i above_bytes) {
        const __m128i low_byte = _mm_set1_epi16(0xff);
        __m128i d = _mm_cvtepu8_epi16(filtered);
        __m128i b = _mm_cvtepu8_epi16(above_bytes);
        __m128i c = upper_left;
        __m128i b_minus_c = _mm_sub_epi16(b, c);
        __m128i e = _mm_sub_epi16(c, b_minus_c);
        __m128i f = _mm_sub_epi16(e, b_minus_c);
        __m128i lower_bound = _mm_min_epi16(b, f);
        __m128i upper_bound = _mm_max_epi16(b, f);
        // b > c, so c > e: b when 2a >= c + e, i.e. a > floor((c + e - 1) / 2);
        // b < c: b when 2a <= c + e, i.e. not a > floor((c + e) / 2).
        __m128i b_over_c = _mm_cmpgt_epi16(b, c);
        __m128i midpoint = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(c, e), b_over_c), 1);
        __m128i with_b = _mm_and_si128(_mm_add_epi16(d, b), low_byte);
        __m128i with_c = _mm_and_si128(_mm_add_epi16(d, c), low_byte);
        __m128i up_to_midpoint = _mm_blendv_epi8(with_b, with_c, b_over_c);
        __m128i past_midpoint = _mm_blendv_epi8(with_c, with_b, b_over_c);

        __m128i with_a = _mm_and_si128(_mm_add_epi16(d, left), low_byte);
        __m128i b_or_c = _mm_blendv_epi8(up_to_midpoint, past_midpoint, _mm_cmpgt_epi16(left, midpoint));
        __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(left, lower_bound), _mm_cmpgt_epi16(upper_bound, left));
        __m128i result = _mm_blendv_epi8(with_a, b_or_c, inside);
        left = result;
        upper_left = b;
        return _mm_packus_epi16(result, result);
    }
};

// Sub for pixels of 1, 2, 4 or 8 bytes: 16 bytes at a time as a prefix sum
// in log steps, the last pixel of each block carried into the next.
template <int B>
VANTILO_SSE41 void sub_row(std::uint8_t* row, std::size_t size) {
    SubStep step{_mm_setzero_si128()};
    std::size_t i = 0;
    if constexpr (B == 1 || B == 2 || B == 4 || B == 8) {
        __m128i carry = _mm_setzero_si128();
        __m128i last_pixel = _mm_setr_epi8(16 - B + 0 % B, 16 - B + 1 % B, 16 - B + 2 % B, 16 - B + 3 % B,
                                           16 - B + 4 % B, 16 - B + 5 % B, 16 - B + 6 % B, 16 - B + 7 % B,
                                           16 - B + 8 % B, 16 - B + 9 % B, 16 - B + 10 % B, 16 - B + 11 % B,
                                           16 - B + 12 % B, 16 - B + 13 % B, 16 - B + 14 % B, 16 - B + 15 % B);
        for (; i + 16 <= size; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            x = _mm_add_epi8(x, _mm_slli_si128(x, B));
            if constexpr (B <= 4)
                x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * B));
            if constexpr (B <= 2)
                x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * B));
            if constexpr (B == 1)
                x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi8(x, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
            carry = _mm_shuffle_epi8(x, last_pixel);
        }
        step.left = carry;
    }
    each_pixel<B>(row, row, i / B, size / B, step);
}

VANTILO_SSE41 void up_row(std::uint8_t* row, const std::uint8_t* prior, std::size_t size) {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, above));
    }
    for (; i < size; ++i)
        row[i] = std::uint8_t(row[i] + prior[i]);
}

template <int B>
VANTILO_SSE41 void unfilter_row_sse41(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                                      std::size_t size) {
    switch (filter) {
    case 1: sub_row<B>(row, size); break;
    case 2: up_row(row, prior, size); break;
    case 3: {
        AverageStep step{_mm_set1_epi8(-1)};
        each_pixel<B>(row, prior, 0, size / B, step);
        break;
    }
    case 4: {
        PaethStep step{_mm_setzero_si128(), _mm_setzero_si128()};
        each_pixel<B>(row, prior, 0, size / B, step);
        break;
    }
    default: break;
    }
}

}  // namespace

bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                  std::size_t bpp) {
    if (filter > 4)
        return false;
    if (filter == 0 || size == 0)
        return true;
    if (cpu::has_sse41() && size % bpp == 0) {
        switch (bpp) {
        case 1: unfilter_row_sse41<1>(filter, row, prior, size); return true;
        case 2: unfilter_row_sse41<2>(filter, row, prior, size); return true;
        case 3: unfilter_row_sse41<3>(filter, row, prior, size); return true;
        case 4: unfilter_row_sse41<4>(filter, row, prior, size); return true;
        case 6: unfilter_row_sse41<6>(filter, row, prior, size); return true;
        case 8: unfilter_row_sse41<8>(filter, row, prior, size); return true;
        default: break;
        }
    }
    return unfilter_row_portable(filter, row, prior, size, bpp);
}

#else

bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                  std::size_t bpp) {
    return unfilter_row_portable(filter, row, prior, size, bpp);
}

#endif

}  // namespace vantilo::codecs::png
