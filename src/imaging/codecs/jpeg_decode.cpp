// JPEG through libjpeg-turbo. Like libpng, libjpeg reports errors by longjmp:
// each call that may fail runs in a small function holding the setjmp, and
// the message is formatted into the error manager before the jump.
//
// The pixels are returned as stored: an EXIF orientation tag is not applied.

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/decoders.h"

namespace vantilo::codecs::jpeg {
namespace {

constexpr std::size_t kInputBufferSize = 8192;

// The most scans a file may hold. Each scan of a progressive file walks the
// coefficients of the whole image again, so a small file made of thousands
// of near-empty scans keeps the decoder busy for minutes; encoders write
// about ten (a few dozen at the very most).
constexpr int kMaxScans = 100;

struct ErrorManager {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer is also ours
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// A source manager that reads from a ByteSource in 8 KiB pieces and skips
// without reading, so that a header read fetches only the markers it needs.
struct SourceManager {
    jpeg_source_mgr base;
    ByteSource* source;
    std::uint64_t offset;  // of the next byte not yet in the buffer
    bool read_failed;
    char read_error[JMSG_LENGTH_MAX];
    JOCTET buffer[kInputBufferSize];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Called by the library between passes and rows; stops a file with too many
// scans the way a decode error stops it.
void on_progress(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number <= kMaxScans)
        return;
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "the JPEG file has more than %d scans", kMaxScans);
    std::longjmp(errors->jump, 1);
}

// Warnings (corrupt but recoverable data) do not stop the decode.
void on_message(j_common_ptr, int) {}

void init_source(j_decompress_ptr) {}

void term_source(j_decompress_ptr) {}

// Fills the buffer; false (with the cause recorded) when nothing could be read.
bool refill(SourceManager& manager) {
    auto got = manager.source->read_at(manager.offset, manager.buffer, kInputBufferSize);
    if (!got) {
        manager.read_failed = true;
        std::snprintf(manager.read_error, sizeof manager.read_error, "%s", got.error().cause.c_str());
        return false;
    }
    if (*got == 0)
        return false;
    manager.offset += *got;
    manager.base.next_input_byte = manager.buffer;
    manager.base.bytes_in_buffer = *got;
    return true;
}

// The library's own source manager pads a truncated file with an end marker
// and goes on with a warning; we stop instead, so that a truncated file
// fails rather than loading with a grey lower part.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto* manager = reinterpret_cast<SourceManager*>(cinfo->src);
    if (!refill(*manager)) {
        if (manager->read_failed) {
            auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
            std::snprintf(errors->message, sizeof errors->message, "%s", manager->read_error);
            std::longjmp(errors->jump, 1);
        }
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    auto* manager = reinterpret_cast<SourceManager*>(cinfo->src);
    std::size_t skip = std::size_t(count);
    if (skip <= manager->base.bytes_in_buffer) {
        manager->base.next_input_byte += skip;
        manager->base.bytes_in_buffer -= skip;
        return;
    }
    skip -= manager->base.bytes_in_buffer;
    manager->base.bytes_in_buffer = 0;
    manager->offset += skip;
}

// Owns the decompressor, its error manager and its source manager.
class JpegReader {
public:
    explicit JpegReader(ByteSource& source) : m_source(std::make_unique<SourceManager>()) {
        m_cinfo.err = jpeg_std_error(&m_errors.base);
        m_errors.base.error_exit = on_error;
        m_errors.base.emit_message = on_message;
        m_errors.message[0] = '\0';
        m_source->source = &source;
        m_source->offset = 0;
        m_source->read_failed = false;
        m_source->base.next_input_byte = nullptr;
        m_source->base.bytes_in_buffer = 0;
        m_source->base.init_source = init_source;
        m_source->base.fill_input_buffer = fill_input_buffer;
        m_source->base.skip_input_data = skip_input_data;
        m_source->base.resync_to_restart = jpeg_resync_to_restart;
        m_source->base.term_source = term_source;
        m_progress.progress_monitor = on_progress;
    }
    ~JpegReader() {
        if (m_created)
            jpeg_destroy_decompress(&m_cinfo);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    jpeg_decompress_struct& cinfo() { return m_cinfo; }
    ErrorManager& errors() { return m_errors; }
    jpeg_source_mgr* source() { return &m_source->base; }
    jpeg_progress_mgr* progress() { return &m_progress; }
    void mark_created() { m_created = true; }

private:
    jpeg_decompress_struct m_cinfo{};
    ErrorManager m_errors{};
    jpeg_progress_mgr m_progress{};
    std::unique_ptr<SourceManager> m_source;
    bool m_created = false;
};

bool guarded_create(JpegReader& reader) {
    if (setjmp(reader.errors().jump))
        return false;
    jpeg_create_decompress(&reader.cinfo());
    reader.mark_created();
    reader.cinfo().src = reader.source();
    reader.cinfo().progress = reader.progress();
    return true;
}

bool guarded_read_header(jpeg_decompress_struct& cinfo, ErrorManager& errors) {
    if (setjmp(errors.jump))
        return false;
    jpeg_read_header(&cinfo, TRUE);
    return true;
}

bool guarded_start(jpeg_decompress_struct& cinfo, ErrorManager& errors) {
    if (setjmp(errors.jump))
        return false;
    jpeg_start_decompress(&cinfo);
    return true;
}

// Reads every scanline into `rows` (one after another, `stride` bytes each).
bool guarded_read_rows(jpeg_decompress_struct& cinfo, ErrorManager& errors, std::uint8_t* rows, std::size_t stride) {
    if (setjmp(errors.jump))
        return false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + std::size_t(cinfo.output_scanline) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            return false;
    }
    return true;
}

Unexpected<CodecError> failure(JpegReader& reader, const char* fallback) {
    const char* text = reader.errors().message;
    return codec_error(text[0] != '\0' ? std::string(text) : std::string(fallback));
}

CodecResult<void> open(JpegReader& reader) {
    if (!guarded_create(reader))
        return failure(reader, "libjpeg could not be initialised");
    if (!guarded_read_header(reader.cinfo(), reader.errors()))
        return failure(reader, "invalid JPEG header");
    return {};
}

// CMYK to RGB. Adobe's encoders store the four inks inverted (0 means full
// ink) and write an Adobe marker; files without it store them plainly.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = std::uint8_t((ink * k + 127) / 255);
        }
    }
}

}  // namespace

namespace {

// Segments the plain reader reads through before it leaves the header to
// libjpeg: enough for the tables and a camera's metadata.
constexpr std::uint64_t kPlainHeaderBudget = 1 << 20;
// libjpeg's limits: JPEG_MAX_DIMENSION, four quantisation and four Huffman
// tables of each class, four components in a scan, sampling factors to 4.
constexpr std::uint32_t kMaxDimension = 65500;

// The segment's tables, each as libjpeg's get_dqt and get_dht read them
// without an error, and nothing left over.
bool sound_quantisation_tables(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const unsigned precision = data[0] >> 4, index = data[0] & 15;
        const std::size_t size = 1 + (precision != 0 ? 128 : 64);
        if (index >= 4 || length < size)
            return false;
        data += size;
        length -= size;
    }
    return true;
}

bool sound_huffman_tables(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        if (length < 17)
            return false;
        const unsigned index = data[0] & ~0x10u;
        std::size_t count = 0;
        for (int i = 1; i <= 16; ++i)
            count += data[i];
        if (index >= 4 || count > 256 || length - 17 < count)
            return false;
        data += 17 + count;
        length -= 17 + count;
    }
    return true;
}

}  // namespace

std::optional<ImageSize> read_plain_size(ByteSource& source) {
    std::uint8_t marker[4];
    auto got = source.read_at(0, marker, 2);
    if (!got || *got != 2 || marker[0] != 0xff || marker[1] != 0xd8)
        return std::nullopt;
    std::uint64_t offset = 2;
    std::vector<std::uint8_t> segment;
    std::optional<ImageSize> frame;
    std::vector<std::uint8_t> component_ids;
    while (offset < kPlainHeaderBudget) {
        // A marker and its segment's length, which counts itself.
        got = source.read_at(offset, marker, 4);
        if (!got || *got != 4 || marker[0] != 0xff)
            return std::nullopt;
        const std::uint8_t type = marker[1];
        const std::size_t length = std::size_t(marker[2]) << 8 | marker[3];
        if (length < 2 || offset + 2 + length > kPlainHeaderBudget)
            return std::nullopt;
        segment.resize(length - 2);
        got = source.read_at(offset + 4, segment.data(), segment.size());
        if (!got || *got != segment.size())
            return std::nullopt;
        offset += 2 + length;
        const std::uint8_t* data = segment.data();
        const std::size_t size = segment.size();
        if ((type >= 0xe0 && type <= 0xef) || type == 0xfe)  // application segments, comments
            continue;
        if (type == 0xdb && sound_quantisation_tables(data, size))
            continue;
        if (type == 0xc4 && sound_huffman_tables(data, size))
            continue;
        if (type == 0xdd && size == 2)  // restart interval
            continue;
        if (type >= 0xc0 && type <= 0xc2 && !frame) {  // baseline, extended and progressive frames
            if (size < 6)
                return std::nullopt;
            const std::size_t components = data[5];
            const std::uint32_t height = std::uint32_t(data[1]) << 8 | data[2];
            const std::uint32_t width = std::uint32_t(data[3]) << 8 | data[4];
            if (components < 1 || components > 4 || size != 6 + 3 * components || data[0] != 8 || width == 0 ||
                height == 0 || width > kMaxDimension || height > kMaxDimension)
                return std::nullopt;
            for (std::size_t c = 0; c < components; ++c) {
                const std::uint8_t* component = data + 6 + 3 * c;
                const unsigned h = component[1] >> 4, v = component[1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4 || component[2] >= 4 ||
                    std::find(component_ids.begin(), component_ids.end(), component[0]) != component_ids.end())
                    return std::nullopt;
                component_ids.push_back(component[0]);
            }
            frame = ImageSize{width, height};
            continue;
        }
        if (type == 0xda && frame) {  // the first scan: each of its components once, from the frame
            if (size < 1)
                return std::nullopt;
            const std::size_t components = data[0];
            if (components < 1 || components > 4 || size != 4 + 2 * components)
                return std::nullopt;
            std::vector<std::uint8_t> seen;
            for (std::size_t c = 0; c < components; ++c) {
                const std::uint8_t id = data[1 + 2 * c];
                if (std::find(component_ids.begin(), component_ids.end(), id) == component_ids.end() ||
                    std::find(seen.begin(), seen.end(), id) != seen.end())
                    return std::nullopt;
                seen.push_back(id);
            }
            return frame;
        }
        return std::nullopt;  // anything else, or a segment above that libjpeg might refuse
    }
    return std::nullopt;
}

CodecResult<ImageSize> read_size(ByteSource& source) {
    // Most headers need no libjpeg, and a call for the size alone is spared
    // loading it.
    if (auto plain = read_plain_size(source))
        return *plain;
    JpegReader reader(source);
    if (auto opened = open(reader); !opened)
        return Unexpected(opened.error());
    return ImageSize{reader.cinfo().image_width, reader.cinfo().image_height};
}

namespace {

struct Output {
    PixelLayout layout = PixelLayout::Rgb8;       // of the rows written
    PixelLayout file_layout = PixelLayout::Rgb8;  // what decode gives
    bool cmyk = false;                            // read as four inks, converted to RGB afterwards
};

// Chooses the output colour space, checks the budget and starts the
// decompressor: the steps before the first row, shared by the decodes. With
// `rgba`, a grey or colour file is written as 8-bit RGBA by the library.
CodecResult<Output> start_output(JpegReader& reader, std::uint64_t max_bytes, bool rgba = false) {
    jpeg_decompress_struct& cinfo = reader.cinfo();
    Output output;
    output.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        output.layout = PixelLayout::Grey8;
    } else if (output.cmyk) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    output.file_layout = output.layout;
    if (rgba && !output.cmyk) {
        // The same colour conversion, only a fourth, opaque sample written.
        cinfo.out_color_space = JCS_EXT_RGBA;
        output.layout = PixelLayout::Rgba8;
    }
    std::uint32_t width = cinfo.image_width;
    std::uint32_t height = cinfo.image_height;
    if (auto budget = check_budget(width, height, output.layout, max_bytes); !budget)
        return Unexpected(budget.error());
    // CMYK files are read as four inks first and converted afterwards.
    std::uint64_t output_bytes = image_byte_size(width, height, output.layout);
    std::uint64_t ink_bytes = output.cmyk ? std::uint64_t(width) * height * 4 : 0;
    if (ink_bytes > max_bytes - output_bytes)
        return codec_error(too_large_cause(width, height, PixelLayout::Rgba8, max_bytes - output_bytes));
    // libjpeg's own buffers (whole-image coefficient arrays for progressive
    // files) get what is left of the budget; without a backing store,
    // running out is an error rather than a spill to disk.
    std::uint64_t library_budget = max_bytes - output_bytes - ink_bytes;
    cinfo.mem->max_memory_to_use = long(std::max<std::uint64_t>(library_budget, 1024 * 1024));
    if (!guarded_start(cinfo, reader.errors()))
        return failure(reader, "JPEG decoding could not start");
    if (cinfo.output_width != width || cinfo.output_height != height)
        return codec_error("unexpected JPEG output size");
    return output;
}

// Reads the next `count` scanlines into `rows`.
bool guarded_read_some(jpeg_decompress_struct& cinfo, ErrorManager& errors, std::uint8_t* rows, std::size_t stride,
                       std::uint32_t count) {
    if (setjmp(errors.jump))
        return false;
    for (std::uint32_t n = 0; n < count; ++n) {
        JSAMPROW row = rows + std::size_t(n) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            return false;
    }
    return true;
}

// decode's rows, a few at a time; CMYK rows go through the same conversion.
class JpegRows final : public RowDecoder {
public:
    JpegRows(std::unique_ptr<MemorySource> source, std::unique_ptr<JpegReader> reader, const Output& output)
        : RowDecoder(reader->cinfo().output_width, reader->cinfo().output_height, output.layout),
          m_source(std::move(source)),
          m_reader(std::move(reader)),
          m_cmyk(output.cmyk) {}

    CodecResult<void> read_rows(std::uint8_t* out, std::uint32_t count) override {
        jpeg_decompress_struct& cinfo = m_reader->cinfo();
        if (!m_cmyk) {
            if (!guarded_read_some(cinfo, m_reader->errors(), out, std::size_t(width()) * channel_count(layout()),
                                   count))
                return failure(*m_reader, "corrupt JPEG data");
            return {};
        }
        m_inks.resize(std::size_t(width()) * count * 4);
        if (!guarded_read_some(cinfo, m_reader->errors(), m_inks.data(), std::size_t(width()) * 4, count))
            return failure(*m_reader, "corrupt JPEG data");
        cmyk_to_rgb(m_inks.data(), out, std::size_t(width()) * count, cinfo.saw_Adobe_marker);
        return {};
    }

private:
    std::unique_ptr<MemorySource> m_source;
    std::unique_ptr<JpegReader> m_reader;
    bool m_cmyk;
    std::vector<std::uint8_t> m_inks;
};

}  // namespace

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    MemorySource source(file);
    JpegReader reader(source);
    if (auto opened = open(reader); !opened)
        return Unexpected(opened.error());
    auto output = start_output(reader, max_bytes);
    if (!output)
        return Unexpected(output.error());
    jpeg_decompress_struct& cinfo = reader.cinfo();
    const std::uint32_t width = cinfo.output_width, height = cinfo.output_height;
    // Every row is written, or the decode fails and the image is dropped.
    DecodedImage image = DecodedImage::for_overwrite(width, height, output->layout);
    if (!output->cmyk) {
        std::size_t stride = std::size_t(width) * channel_count(output->layout);
        if (!guarded_read_rows(cinfo, reader.errors(), image.u8().data(), stride))
            return failure(reader, "corrupt JPEG data");
        return image;
    }
    std::vector<std::uint8_t> inks(std::size_t(width) * height * 4);
    if (!guarded_read_rows(cinfo, reader.errors(), inks.data(), std::size_t(width) * 4))
        return failure(reader, "corrupt JPEG data");
    cmyk_to_rgb(inks.data(), image.u8().data(), std::size_t(width) * height, cinfo.saw_Adobe_marker);
    return image;
}

CodecResult<std::optional<Rgba8Decode>> decode_rgba8(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    MemorySource source(file);
    JpegReader reader(source);
    if (auto opened = open(reader); !opened)
        return Unexpected(opened.error());
    jpeg_decompress_struct& cinfo = reader.cinfo();
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ||
        image_byte_size(cinfo.image_width, cinfo.image_height, PixelLayout::Rgba8) > max_bytes)
        return std::optional<Rgba8Decode>();
    auto output = start_output(reader, max_bytes, true);
    if (!output)
        return Unexpected(output.error());
    const std::uint32_t width = cinfo.output_width, height = cinfo.output_height;
    if (cinfo.output_components != 4)
        return codec_error("unexpected JPEG output samples");
    DecodedImage image = DecodedImage::for_overwrite(width, height, PixelLayout::Rgba8);
    if (!guarded_read_rows(cinfo, reader.errors(), image.u8().data(), std::size_t(width) * 4))
        return failure(reader, "corrupt JPEG data");
    return std::optional<Rgba8Decode>(Rgba8Decode{std::move(image), output->file_layout});
}

std::unique_ptr<RowDecoder> open_rows(std::span<const std::uint8_t> file, std::uint64_t max_bytes, bool rgba) {
    auto source = std::make_unique<MemorySource>(file);
    auto reader = std::make_unique<JpegReader>(*source);
    if (!open(*reader) || jpeg_has_multiple_scans(&reader->cinfo()))
        return nullptr;
    auto output = start_output(*reader, max_bytes, rgba);
    if (!output)
        return nullptr;
    return std::make_unique<JpegRows>(std::move(source), std::move(reader), *output);
}

CodecResult<DecodedImage> decode_reduced(std::span<const std::uint8_t> file, unsigned denominator,
                                         std::uint64_t max_bytes) {
    if (denominator != 2 && denominator != 4 && denominator != 8)
        return codec_error("a reduced JPEG decode takes 1/2, 1/4 or 1/8");
    MemorySource source(file);
    JpegReader reader(source);
    if (auto opened = open(reader); !opened)
        return Unexpected(opened.error());
    jpeg_decompress_struct& cinfo = reader.cinfo();
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        return codec_error("no reduced decode of a CMYK JPEG");
    // libjpeg-turbo writes grey and colour alike as RGBA with opaque alpha.
    cinfo.out_color_space = JCS_EXT_RGBA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    // A first look: the quicker transform and plain chroma replication.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    const std::uint32_t width = (cinfo.image_width + denominator - 1) / denominator;
    const std::uint32_t height = (cinfo.image_height + denominator - 1) / denominator;
    if (auto budget = check_budget(width, height, PixelLayout::Rgba8, max_bytes); !budget)
        return Unexpected(budget.error());
    cinfo.mem->max_memory_to_use =
        long(std::max<std::uint64_t>(max_bytes - image_byte_size(width, height, PixelLayout::Rgba8), 1024 * 1024));
    if (!guarded_start(cinfo, reader.errors()))
        return failure(reader, "JPEG decoding could not start");
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != 4)
        return codec_error("unexpected JPEG output size");
    DecodedImage image = DecodedImage::for_overwrite(width, height, PixelLayout::Rgba8);
    if (!guarded_read_rows(cinfo, reader.errors(), image.u8().data(), std::size_t(width) * 4))
        return failure(reader, "corrupt JPEG data");
    return image;
}

}  // namespace vantilo::codecs::jpeg
