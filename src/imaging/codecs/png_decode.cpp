// PNG through libpng. libpng reports errors by longjmp, so every call that
// may fail runs inside a small function that holds the setjmp and owns no
// C++ objects; the message is copied into the context and turned into a
// failure after the jump.

#include <png.h>

#include <array>
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/decoders.h"
#include "imaging/codecs/png_whole_decode.h"

namespace vantilo::codecs::png {
namespace {

constexpr std::size_t kMessageLength = 256;
// PNG dimensions are limited to 2^31 - 1 by the format itself; libpng's
// default limit of one million is a policy we replace with the memory budget.
constexpr png_uint_32 kFormatMaxDimension = 0x7fffffff;

struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteSource* source = nullptr;
    std::uint64_t offset = 0;
    char message[kMessageLength] = {};
};

void copy_message(PngContext& context, const char* text) {
    std::strncpy(context.message, text, kMessageLength - 1);
    context.message[kMessageLength - 1] = '\0';
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->message[0] == '\0')
        copy_message(*context, text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Fills `out` completely, or records why not. Kept apart from on_read so that
// no object with a destructor is alive when on_read jumps.
bool fill(PngContext& context, png_bytep out, png_size_t length) {
    auto got = context.source->read_at(context.offset, out, length);
    if (!got) {
        copy_message(context, got.error().cause.c_str());
        return false;
    }
    if (*got < length) {
        copy_message(context, "unexpected end of file");
        return false;
    }
    context.offset += length;
    return true;
}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (!fill(*context, out, length))
        png_longjmp(png, 1);
}

// libpng allocates a chunk's declared length before it reads the data, so a
// file of a hundred bytes that declares a text chunk of 1.6 GB had it take
// and clear that much. No buffer libpng needs is larger than the file, its
// decompressed metadata (8 MB by its own limit) or a few rows; anything
// larger is refused, which libpng meets as for a chunk it cannot keep: a
// warning, then the file's own end.
constexpr std::uint64_t kAllocationFloor = std::uint64_t(16) << 20;

png_voidp allocate(png_structp png, png_alloc_size_t size) {
    const auto* context = static_cast<const PngContext*>(png_get_mem_ptr(png));
    std::uint64_t limit = std::max(kAllocationFloor, context->source->size() + (std::uint64_t(1) << 16));
    if (context->info != nullptr)
        limit = std::max<std::uint64_t>(limit, std::uint64_t(16) * png_get_image_width(png, context->info) + 4096);
    return size > limit ? nullptr : std::malloc(size);
}

void release(png_structp, png_voidp block) { std::free(block); }

// Owns the read and info structures.
class PngReader {
public:
    explicit PngReader(ByteSource& source) {
        m_context.source = &source;
        m_context.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &m_context, on_error, on_warning, &m_context,
                                                 allocate, release);
        if (m_context.png != nullptr) {
            m_context.info = png_create_info_struct(m_context.png);
            png_set_read_fn(m_context.png, &m_context, on_read);
            png_set_user_limits(m_context.png, kFormatMaxDimension, kFormatMaxDimension);
        }
    }
    ~PngReader() { png_destroy_read_struct(&m_context.png, &m_context.info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool valid() const { return m_context.png != nullptr && m_context.info != nullptr; }
    PngContext& context() { return m_context; }

private:
    PngContext m_context;
};

// Reads the signature and every chunk up to the image data.
bool guarded_read_info(PngContext& context) {
    if (setjmp(png_jmpbuf(context.png)))
        return false;
    png_read_info(context.png, context.info);
    return true;
}

struct Transform {
    PixelLayout layout = PixelLayout::Rgba8;
    int passes = 1;
};

// Chooses the output and asks libpng for it: palettes and transparency keys
// expand to 8-bit RGB(A) or grey with alpha, grey below 8 bits widens to
// 8 bits, 16-bit samples stay 16-bit in native byte order.
bool guarded_set_transforms(PngContext& context, Transform& transform) {
    if (setjmp(png_jmpbuf(context.png)))
        return false;
    png_structp png = context.png;
    png_infop info = context.info;
    int colour_type = png_get_color_type(png, info);
    int bit_depth = png_get_bit_depth(png, info);
    bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    bool wide = bit_depth == 16;
    switch (colour_type) {
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        transform.layout = has_trns ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
        break;
    case PNG_COLOR_TYPE_GRAY:
        if (bit_depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (has_trns)
            transform.layout = wide ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8;
        else
            transform.layout = wide ? PixelLayout::Grey16 : PixelLayout::Grey8;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: transform.layout = wide ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8; break;
    case PNG_COLOR_TYPE_RGB:
        if (has_trns)
            transform.layout = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
        else
            transform.layout = wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
        break;
    default: transform.layout = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8; break;
    }
    if (has_trns)
        png_set_tRNS_to_alpha(png);
    if (wide) {
        const std::uint16_t probe = 1;
        bool little_endian = *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
        if (little_endian)
            png_set_swap(png);
    }
    transform.passes = png_set_interlace_handling(png);
    return true;
}

// Applies the transforms. libpng allocates and clears its row buffers here,
// a row's worth each: for a file that declares a width of two billion that
// is gigabytes, so this runs only once the image has passed the budget.
bool guarded_update_info(PngContext& context) {
    if (setjmp(png_jmpbuf(context.png)))
        return false;
    png_read_update_info(context.png, context.info);
    return true;
}

// Reads every row of every pass straight into the image's buffer; libpng
// places interlaced passes at their final positions.
bool guarded_read_rows(PngContext& context, std::uint8_t* pixels, std::size_t stride, std::uint32_t height,
                       int passes) {
    if (setjmp(png_jmpbuf(context.png)))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y)
            png_read_row(context.png, pixels + std::size_t(y) * stride, nullptr);
    return true;
}

bool guarded_read_row(PngContext& context, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(context.png)))
        return false;
    png_read_row(context.png, row, nullptr);
    return true;
}

// The test decode makes before trying the one-pass reader.
bool is_plain(PngContext& context) {
    return png_get_interlace_type(context.png, context.info) == PNG_INTERLACE_NONE &&
           png_get_color_type(context.png, context.info) != PNG_COLOR_TYPE_PALETTE &&
           png_get_bit_depth(context.png, context.info) >= 8 &&
           png_get_valid(context.png, context.info, PNG_INFO_tRNS) == 0;
}

std::uint8_t* raw_bytes(DecodedImage& image) {
    if (sample_type(image.layout) == SampleType::U16)
        return reinterpret_cast<std::uint8_t*>(image.u16().data());
    return image.u8().data();
}

CodecError failure(PngContext& context, const char* fallback) {
    return CodecError{context.message[0] != '\0' ? std::string(context.message) : std::string(fallback)};
}

// For read_plain_size.
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Chunks longer than libpng's default allocation limit for one chunk
// (PNG_USER_CHUNK_MALLOC_MAX) are left to libpng.
constexpr std::uint32_t kChunkLimit = 8000000;
// How much ancillary data the plain reader reads through before it leaves
// the header to libpng.
constexpr std::uint32_t kAncillaryBudget = 1 << 16;

std::uint32_t big_endian_u32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// The CRC-32 of PNG chunks (reflected, polynomial 0xedb88320).
std::uint32_t chunk_crc(const std::uint8_t* bytes, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// What png_check_IHDR accepts, with our dimension limits.
bool sound_ihdr(const std::uint8_t* data) {
    const std::uint32_t width = big_endian_u32(data), height = big_endian_u32(data + 4);
    const std::uint8_t depth = data[8], colour = data[9];
    if (width == 0 || height == 0 || width > kFormatMaxDimension || height > kFormatMaxDimension)
        return false;
    if (data[10] != 0 || data[11] != 0 || data[12] > 1)  // compression, filter method, interlacing
        return false;
    switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;  // palettes (which need their PLTE) and unknown types go to libpng
    }
}

// Ancillary chunks whose faults libpng only warns about while reading.
bool harmless_before_image_data(const std::uint8_t* type) {
    for (const char* name : {"pHYs", "sRGB", "gAMA", "cHRM", "tIME", "tEXt"})
        if (std::memcmp(type, name, 4) == 0)
            return true;
    return false;
}

}  // namespace

std::optional<ImageSize> read_plain_size(ByteSource& source) {
    // The signature, then IHDR's length, type, 13 bytes of data and CRC.
    std::uint8_t head[33];
    auto got = source.read_at(0, head, sizeof head);
    if (!got || *got != sizeof head || std::memcmp(head, kSignature, 8) != 0 || big_endian_u32(head + 8) != 13 ||
        std::memcmp(head + 12, "IHDR", 4) != 0 || chunk_crc(head + 12, 17) != big_endian_u32(head + 29) ||
        !sound_ihdr(head + 16))
        return std::nullopt;
    std::uint64_t offset = sizeof head;
    std::uint32_t ancillary = 0;
    std::vector<std::uint8_t> chunk;
    for (;;) {
        std::uint8_t header[8];
        got = source.read_at(offset, header, sizeof header);
        if (!got || *got != sizeof header)
            return std::nullopt;
        const std::uint32_t length = big_endian_u32(header);
        if (length > kChunkLimit)
            return std::nullopt;
        if (std::memcmp(header + 4, "IDAT", 4) == 0)
            return ImageSize{big_endian_u32(head + 16), big_endian_u32(head + 20)};
        if (!harmless_before_image_data(header + 4) || length > kAncillaryBudget - ancillary)
            return std::nullopt;
        ancillary += length;
        // The type, the data and the CRC, which covers the first two.
        chunk.resize(std::size_t(length) + 8);
        std::memcpy(chunk.data(), header + 4, 4);
        got = source.read_at(offset + 8, chunk.data() + 4, std::size_t(length) + 4);
        if (!got || *got != std::size_t(length) + 4 ||
            chunk_crc(chunk.data(), std::size_t(length) + 4) != big_endian_u32(chunk.data() + 4 + length))
            return std::nullopt;
        offset += 12 + std::uint64_t(length);
    }
}

CodecResult<ImageSize> read_size(ByteSource& source) {
    // Most headers need no libpng, and a call for the size alone is spared
    // loading it.
    if (auto plain = read_plain_size(source))
        return *plain;
    PngReader reader(source);
    if (!reader.valid())
        return codec_error("libpng could not be initialised");
    if (!guarded_read_info(reader.context()))
        return Unexpected(failure(reader.context(), "invalid PNG header"));
    return ImageSize{png_get_image_width(reader.context().png, reader.context().info),
                     png_get_image_height(reader.context().png, reader.context().info)};
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    MemorySource source(file);
    PngReader reader(source);
    if (!reader.valid())
        return codec_error("libpng could not be initialised");
    PngContext& context = reader.context();
    if (!guarded_read_info(context))
        return Unexpected(failure(context, "invalid PNG header"));
    std::uint32_t width = png_get_image_width(context.png, context.info);
    std::uint32_t height = png_get_image_height(context.png, context.info);
    Transform transform;
    if (!guarded_set_transforms(context, transform))
        return Unexpected(failure(context, "unsupported PNG variant"));
    if (auto budget = check_budget(width, height, transform.layout, max_bytes); !budget)
        return Unexpected(budget.error());
    if (is_plain(context))
        if (auto whole = decode_whole(file, transform.layout))
            return std::move(*whole);
    if (!guarded_update_info(context))
        return Unexpected(failure(context, "unsupported PNG variant"));
    std::size_t stride = std::size_t(width) * channel_count(transform.layout) * bytes_per_sample(transform.layout);
    if (png_get_rowbytes(context.png, context.info) != stride)
        return codec_error("unexpected PNG row size");
    DecodedImage image = DecodedImage::blank(width, height, transform.layout);
    if (!guarded_read_rows(context, raw_bytes(image), stride, height, transform.passes))
        return Unexpected(failure(context, "corrupt PNG image data"));
    return image;
}

namespace {

// The rows decode would give, in the same two ways: the one-pass reader for
// the files it takes, libpng for the rest. Where the one-pass reader would
// have declined the file, which may only show part way through or at its
// end, libpng takes over at that row (decoding the rows before it again,
// unkept), so that the file fails or succeeds exactly as under decode.
class PngRows final : public RowDecoder {
public:
    PngRows(std::span<const std::uint8_t> file, std::uint32_t width, std::uint32_t height, PixelLayout layout)
        : RowDecoder(width, height, layout), m_source(file), m_reader(m_source) {}

    PngReader& reader() { return m_reader; }
    void use_plain(const PlainImageData& data) {
        m_plain.emplace(data, layout());
        if (!m_plain->valid())
            m_plain.reset();
    }

    CodecResult<void> read_rows(std::uint8_t* out, std::uint32_t count) override {
        const std::size_t stride = row_bytes();
        for (std::uint32_t n = 0; n < count; ++n, out += stride) {
            if (m_plain && m_plain->read_row(out)) {
                ++m_done;
                continue;
            }
            if (!m_libpng_started)
                if (auto started = start_libpng(m_done); !started)
                    return started;
            if (!guarded_read_row(m_reader.context(), out))
                return Unexpected(failure(m_reader.context(), "corrupt PNG image data"));
            ++m_done;
        }
        if (m_done == height() && m_plain && !m_plain->finish_exactly())
            return start_libpng(m_done);
        return {};
    }

private:
    std::size_t row_bytes() const {
        return std::size_t(width()) * channel_count(layout()) * bytes_per_sample(layout());
    }

    // libpng from the file's first row, the `skip` rows already given
    // decoded and dropped.
    CodecResult<void> start_libpng(std::uint32_t skip) {
        m_plain.reset();
        m_libpng_started = true;
        PngContext& context = m_reader.context();
        if (!guarded_update_info(context))
            return Unexpected(failure(context, "unsupported PNG variant"));
        if (png_get_rowbytes(context.png, context.info) != row_bytes())
            return codec_error("unexpected PNG row size");
        std::vector<std::uint8_t> scratch(row_bytes());
        for (std::uint32_t row = 0; row < skip; ++row)
            if (!guarded_read_row(context, scratch.data()))
                return Unexpected(failure(context, "corrupt PNG image data"));
        return {};
    }

    MemorySource m_source;
    PngReader m_reader;
    std::optional<PlainRowReader> m_plain;
    std::uint32_t m_done = 0;
    bool m_libpng_started = false;
};

}  // namespace

std::unique_ptr<RowDecoder> open_rows(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    // The header is read by a reader of its own first, to learn the size
    // and layout the decoder is made with; the decoder's reader then reads
    // it again, which costs nothing next to the rows.
    MemorySource header_source(file);
    PngReader header(header_source);
    if (!header.valid() || !guarded_read_info(header.context()))
        return nullptr;
    Transform transform;
    if (!guarded_set_transforms(header.context(), transform) || transform.passes != 1)
        return nullptr;
    const std::uint32_t width = png_get_image_width(header.context().png, header.context().info);
    const std::uint32_t height = png_get_image_height(header.context().png, header.context().info);
    if (!check_budget(width, height, transform.layout, max_bytes))
        return nullptr;
    auto rows = std::make_unique<PngRows>(file, width, height, transform.layout);
    PngContext& context = rows->reader().context();
    Transform again;
    if (!rows->reader().valid() || !guarded_read_info(context) || !guarded_set_transforms(context, again) ||
        again.layout != transform.layout)
        return nullptr;
    if (is_plain(context))
        if (auto plain = scan_plain(file); plain && plain->width == width && plain->height == height)
            rows->use_plain(*plain);
    return rows;
}

}  // namespace vantilo::codecs::png
