// PNG: every 8-bit and 16-bit layout as it is, rows filtered adaptively (or
// left unfiltered where a trial shows that compresses clearly better), one
// of three deflate presets. Images of ordinary size are filtered whole and
// deflated in one call with libdeflate, several times faster than zlib at
// the same level with a slightly smaller result; the container (IHDR, IDAT,
// IEND, as libpng writes it) is then written here. Larger images stream
// through libpng and zlib, so that the filtered copy never doubles a large
// image in memory.

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/codecs/deflate_parts.h"
#include "imaging/codecs/png_chunks.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

// Shared with libpng's callbacks. libpng reports errors by longjmp, so the
// message is copied into a plain array here and turned into a Failure only
// after the jump has landed.
struct PngWriteContext {
    ByteSink* sink = nullptr;
    char message[256] = {};
    std::optional<Failure> sink_failure;
};

void copy_message(PngWriteContext& context, const char* text) {
    std::strncpy(context.message, text != nullptr ? text : "unknown error", sizeof context.message - 1);
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    copy_message(*context, text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// A separate function so that no C++ object is alive when on_write jumps.
bool send(PngWriteContext& context, const void* data, std::size_t size) {
    auto written = context.sink->write(data, size);
    if (!written)
        context.sink_failure = written.error();
    return bool(written);
}

void on_write(png_structp png, png_bytep data, png_size_t size) {
    if (!send(*static_cast<PngWriteContext*>(png_get_io_ptr(png)), data, size))
        png_error(png, "write failed");
}

void on_flush(png_structp) {}

int png_colour_type(PixelLayout layout) {
    switch (channel_count(layout)) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

int zlib_level(PngPreset preset) {
    switch (preset) {
    case PngPreset::Fast: return Z_BEST_SPEED;
    case PngPreset::Default: return 6;
    case PngPreset::Best: return Z_BEST_COMPRESSION;
    }
    return 6;
}

// Holds the setjmp; no local here owns memory, so the jump skips no destructor.
bool write_png(png_structp png, png_infop info, const DecodedImage& image, PngPreset preset,
               const MetadataBlocks& blocks) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng's default limit for writing is one million pixels per side; the
    // format allows 2^31 - 1.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    bool sixteen = sample_type(image.layout) == SampleType::U16;
    png_set_IHDR(png, info, image.width, image.height, sixteen ? 16 : 8, png_colour_type(image.layout),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, zlib_level(preset));
    // The same choice of filters as for smaller images (see filter_row).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP);
    if (!blocks.icc.empty()) {
        // libpng checks the profile against the image; what it finds to
        // complain about should leave the profile out, not fail the file.
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, blocks.icc.data(),
                     png_uint_32(blocks.icc.size()));
    }
    if (!blocks.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(blocks.exif.size()), const_cast<png_bytep>(blocks.exif.data()));
    png_write_info(png, info);
    // Our 16-bit samples are native integers; PNG stores them big-endian.
    // libpng swaps its own copy of each row, never our buffer.
    if (sixteen && std::endian::native == std::endian::little)
        png_set_swap(png);
    const auto* base = static_cast<const std::uint8_t*>(sixteen ? static_cast<const void*>(image.u16().data())
                                                                : static_cast<const void*>(image.u8().data()));
    std::size_t row_bytes = std::size_t(image.width) * channel_count(image.layout) * (sixteen ? 2 : 1);
    for (std::uint32_t row = 0; row < image.height; ++row)
        png_write_row(png, const_cast<png_bytep>(base + row * row_bytes));
    png_write_end(png, nullptr);
    return true;
}

// The PNG filter types this writer uses.
enum class RowFilter : std::uint8_t { None = 0, Sub = 1, Up = 2 };

// libpng's heuristic for choosing a row's filter: the smallest sum of the
// filtered bytes read as signed magnitudes.
[[gnu::always_inline]] inline std::uint32_t filter_cost_body(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
    return sum;
}
VANTILO_AVX2_VARIANTS(std::uint32_t, filter_cost, (const std::uint8_t* bytes, std::size_t size), (bytes, size))

// Sub and Up, each into its own row of `scratch` (2 x size bytes). Bytes of
// the first pixel have no left neighbour (taken as 0); `prior` is a row of
// zeros for the first row.
[[gnu::always_inline]] inline void apply_filters_body(const std::uint8_t* __restrict row,
                                                      const std::uint8_t* __restrict prior, std::size_t size,
                                                      std::size_t bpp, std::uint8_t* __restrict scratch) {
    std::uint8_t* __restrict sub = scratch;
    std::uint8_t* __restrict up = scratch + size;
    for (std::size_t i = 0; i < bpp; ++i)
        sub[i] = row[i];
    for (std::size_t i = bpp; i < size; ++i)
        sub[i] = std::uint8_t(row[i] - row[i - bpp]);
    for (std::size_t i = 0; i < size; ++i)
        up[i] = std::uint8_t(row[i] - prior[i]);
}
VANTILO_AVX2_VARIANTS(void, apply_filters,
                      (const std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::size_t size,
                       std::size_t bpp, std::uint8_t* __restrict scratch),
                      (row, prior, size, bpp, scratch))

// Writes the filter type byte and the filtered row with the lowest cost,
// preferring the earlier filter on ties as libpng does.
//
// The choice is among None, Sub and Up. Average and Paeth often have the
// smallest sum on a photograph, but what they leave compresses worse: on
// 512 x 512 tiles of seven colour camera photographs, dropping them from
// the choice made the files 5-9 % smaller at every preset, and 0.9-6 % on
// the generated pictures; drawn sprite sheets, tile sets and an
// illustration moved by 0.6 % or less either way, grey photographs by
// -3.6 to +2.2 % (bench/NOTES.md).
void filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t size, std::size_t bpp,
                std::uint8_t* scratch, std::uint8_t* out) {
    apply_filters(row, prior, size, bpp, scratch);
    const std::uint8_t* best = row;
    RowFilter best_filter = RowFilter::None;
    std::uint32_t best_cost = filter_cost(row, size);
    const RowFilter kOthers[] = {RowFilter::Sub, RowFilter::Up};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::uint8_t* candidate = scratch + k * size;
        std::uint32_t cost = filter_cost(candidate, size);
        if (cost < best_cost) {
            best_cost = cost;
            best = candidate;
            best_filter = kOthers[k];
        }
    }
    out[0] = std::uint8_t(best_filter);
    std::memcpy(out + 1, best, size);
}

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

// The row as PNG stores it: 16-bit samples in big-endian order (put into
// `swap_space`, one row long), 8-bit rows as they are.
const std::uint8_t* png_row(const DecodedImage& image, std::uint32_t row, std::size_t row_bytes,
                            std::uint8_t* swap_space) {
    if (sample_type(image.layout) != SampleType::U16)
        return image.u8().data() + row * row_bytes;
    const std::uint16_t* samples = image.u16().data() + row * (row_bytes / 2);
    for (std::size_t i = 0; i < row_bytes / 2; ++i) {
        swap_space[2 * i] = std::uint8_t(samples[i] >> 8);
        swap_space[2 * i + 1] = std::uint8_t(samples[i]);
    }
    return swap_space;
}

// Whether rows compress clearly better left unfiltered than filtered by the
// adaptive choice. The filters take smooth gradients out, but they also
// double the spread of grain and noise, which the smallest-sum rule does not
// see; on grainy pictures unfiltered rows can come out 10-15 % smaller.
// Decided by deflating a sample of rows (four bands of eight) both ways at
// the fastest level: a few percent of the work of the real compression.
bool unfiltered_is_smaller(const DecodedImage& image, std::size_t row_bytes, std::size_t bpp) {
    constexpr std::uint32_t kBandRows = 8;
    constexpr std::uint32_t kBands = 4;
    std::vector<std::uint32_t> rows;
    if (image.height <= kBandRows * kBands) {
        for (std::uint32_t row = 0; row < image.height; ++row)
            rows.push_back(row);
    } else {
        for (std::uint32_t band = 0; band < kBands; ++band) {
            std::uint32_t first = std::uint32_t(std::uint64_t(image.height - kBandRows) * band / (kBands - 1));
            for (std::uint32_t row = first; row < first + kBandRows; ++row)
                rows.push_back(row);
        }
    }

    std::size_t sample_size = rows.size() * (row_bytes + 1);
    std::vector<std::uint8_t> filtered(sample_size);
    std::vector<std::uint8_t> plain(sample_size);
    std::vector<std::uint8_t> scratch(2 * row_bytes);
    std::vector<std::uint8_t> zero_row(row_bytes, 0);
    std::vector<std::uint8_t> swapped(2 * row_bytes);
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const std::uint8_t* line = png_row(image, rows[n], row_bytes, swapped.data());
        const std::uint8_t* prior =
            rows[n] == 0 ? zero_row.data() : png_row(image, rows[n] - 1, row_bytes, swapped.data() + row_bytes);
        std::uint8_t* at = plain.data() + n * (row_bytes + 1);
        at[0] = std::uint8_t(RowFilter::None);
        std::memcpy(at + 1, line, row_bytes);
        filter_row(line, prior, row_bytes, bpp, scratch.data(), filtered.data() + n * (row_bytes + 1));
    }

    Compressor compressor(libdeflate_alloc_compressor(1), libdeflate_free_compressor);
    if (!compressor)
        return false;
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), sample_size));
    std::size_t filtered_bytes =
        libdeflate_deflate_compress(compressor.get(), filtered.data(), sample_size, out.data(), out.size());
    std::size_t plain_bytes =
        libdeflate_deflate_compress(compressor.get(), plain.data(), sample_size, out.data(), out.size());
    // Only a clear gain switches; near a tie the filters usually win on the
    // rows outside the sample.
    return plain_bytes != 0 && filtered_bytes != 0 && plain_bytes * 100 < filtered_bytes * 95;
}

Result<void> encode_whole(const DecodedImage& image, ByteSink& out, PngPreset preset, std::size_t row_bytes,
                          MetadataBlocks blocks) {
    bool sixteen = sample_type(image.layout) == SampleType::U16;
    std::size_t bpp = std::size_t(channel_count(image.layout)) * (sixteen ? 2 : 1);
    bool unfiltered = unfiltered_is_smaller(image, row_bytes, bpp);
    std::size_t filtered_size = (row_bytes + 1) * image.height;
    PixelVector<std::uint8_t> filtered(filtered_size);

    // Large images are filtered and deflated in bands of whole rows, one
    // per part of the zlib stream (see deflate_parts.h).
    std::size_t parts = std::min<std::size_t>(deflate_part_count(filtered_size), image.height);
    std::vector<std::uint32_t> first_rows(parts + 1);
    std::vector<std::size_t> part_ends(parts);
    for (std::size_t k = 0; k <= parts; ++k)
        first_rows[k] = std::uint32_t(std::uint64_t(image.height) * k / parts);
    for (std::size_t k = 0; k < parts; ++k)
        part_ends[k] = (row_bytes + 1) * first_rows[k + 1];

    auto filter_band = [&](std::size_t part) {
        std::vector<std::uint8_t> scratch(unfiltered ? 0 : 2 * row_bytes);
        std::vector<std::uint8_t> zero_row(row_bytes, 0);
        // 16-bit rows are brought to PNG's big-endian order two at a time:
        // the current one and the prior one the filters look at.
        std::vector<std::uint8_t> swapped(sixteen ? 2 * row_bytes : 0);
        std::uint32_t first = first_rows[part];
        const std::uint8_t* prior = first == 0
                                        ? zero_row.data()
                                        : png_row(image, first - 1, row_bytes,
                                                  sixteen ? swapped.data() + ((first - 1) % 2) * row_bytes : nullptr);
        for (std::uint32_t row = first; row < first_rows[part + 1]; ++row) {
            const std::uint8_t* line =
                png_row(image, row, row_bytes, sixteen ? swapped.data() + (row % 2) * row_bytes : nullptr);
            std::uint8_t* at = filtered.data() + row * (row_bytes + 1);
            if (unfiltered) {
                at[0] = std::uint8_t(RowFilter::None);
                std::memcpy(at + 1, line, row_bytes);
            } else {
                filter_row(line, prior, row_bytes, bpp, scratch.data(), at);
            }
            prior = line;
        }
    };

    std::uint8_t header[13];
    put_u32(header, image.width);
    put_u32(header + 4, image.height);
    header[8] = sixteen ? 16 : 8;
    header[9] = std::uint8_t(png_colour_type(image.layout));
    header[10] = 0;  // compression method: deflate
    header[11] = 0;  // filter method: adaptive with five types
    header[12] = 0;  // no interlacing
    Result<void> written = out.write(kPngSignature.data(), kPngSignature.size());
    if (written)
        written = write_chunk(out, "IHDR", header, sizeof header);
    if (written)
        written = write_metadata_chunks(out, blocks);
    if (written)
        written = write_image_data(out, filtered.data(), part_ends, deflate_level(preset), filter_band);
    if (written)
        written = write_chunk(out, "IEND", nullptr, 0);
    if (!written)
        return msg::png_encode(written.error().text);
    return {};
}

// Owns libpng's write handles; one cleanup path for every return.
struct PngWriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteHandles() { png_destroy_write_struct(&png, &info); }
};

}  // namespace

PngPreset png_preset(std::optional<std::uint8_t> compression) {
    std::uint8_t level = compression.value_or(6);
    if (level <= 2)
        return PngPreset::Fast;
    if (level <= 6)
        return PngPreset::Default;
    return PngPreset::Best;
}

Result<void> encode_png(const DecodedImage& image, ByteSink& out, PngPreset preset, MetadataBlocks blocks) {
    if (sample_type(image.layout) == SampleType::F32)
        return msg::png_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));

    bool sixteen = sample_type(image.layout) == SampleType::U16;
    std::size_t row_bytes = std::size_t(image.width) * channel_count(image.layout) * (sixteen ? 2 : 1);
    if (image.width > 0 && image.height > 0 && image.width <= kPngMaxDimension && image.height <= kPngMaxDimension &&
        (row_bytes + 1) * std::uint64_t(image.height) <= kWholeImageLimit)
        return encode_whole(image, out, preset, row_bytes, blocks);

    PngWriteContext context;
    context.sink = &out;
    PngWriteHandles handles;
    handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
    if (handles.png == nullptr)
        return msg::png_encode("out of memory");
    handles.info = png_create_info_struct(handles.png);
    if (handles.info == nullptr)
        return msg::png_encode("out of memory");
    png_set_write_fn(handles.png, &context, on_write, on_flush);

    if (!write_png(handles.png, handles.info, image, preset, blocks)) {
        if (context.sink_failure)
            return msg::png_encode(context.sink_failure->text);
        return msg::png_encode(context.message);
    }
    return {};
}

}  // namespace vantilo::codecs
