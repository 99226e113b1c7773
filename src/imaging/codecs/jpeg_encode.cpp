// JPEG through libjpeg(-turbo): the standard's example tables scaled by the
// quality, a JFIF header without a unit, every component sampled 1x1 unless
// 4:2:0 is asked for, one baseline scan unless progressive scans are. The
// default output (4:4:4, baseline) keeps the standard Huffman tables; the
// choices made for smaller files (4:2:0, progressive) get optimised ones.

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

constexpr int kDefaultQuality = 85;
constexpr std::size_t kOutputBufferSize = 8192;

// libjpeg reports errors through error_exit, which must not return: we jump
// back to the setjmp in compress() with the formatted message saved here.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings (corrupt-data notices) only concern decoders; stay silent.
void on_output_message(j_common_ptr) {}

struct JpegDestination {
    jpeg_destination_mgr base;
    ByteSink* sink;
    std::optional<Failure> sink_failure;
    JOCTET buffer[kOutputBufferSize];
};

JpegDestination& destination_of(j_compress_ptr cinfo) { return *reinterpret_cast<JpegDestination*>(cinfo->dest); }

// Sends `size` buffered bytes to the sink; a failure is kept for the caller.
// A separate function so that no C++ object is alive when the callers jump.
bool send(JpegDestination& destination, std::size_t size) {
    auto written = destination.sink->write(destination.buffer, size);
    if (!written)
        destination.sink_failure = written.error();
    return bool(written);
}

[[noreturn]] void abort_compression(j_compress_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

void on_init_destination(j_compress_ptr cinfo) {
    JpegDestination& destination = destination_of(cinfo);
    destination.base.next_output_byte = destination.buffer;
    destination.base.free_in_buffer = kOutputBufferSize;
}

boolean on_empty_output_buffer(j_compress_ptr cinfo) {
    JpegDestination& destination = destination_of(cinfo);
    // libjpeg calls this when the whole buffer is full, whatever free_in_buffer says.
    if (!send(destination, kOutputBufferSize))
        abort_compression(cinfo);
    destination.base.next_output_byte = destination.buffer;
    destination.base.free_in_buffer = kOutputBufferSize;
    return TRUE;
}

void on_term_destination(j_compress_ptr cinfo) {
    JpegDestination& destination = destination_of(cinfo);
    std::size_t used = kOutputBufferSize - destination.base.free_in_buffer;
    if (used > 0 && !send(destination, used))
        abort_compression(cinfo);
}

// The APP1 marker of EXIF: "Exif\0\0", then the TIFF structure.
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Holds the setjmp; no local here owns memory, so the jump skips no destructor.
bool compress(jpeg_compress_struct& cinfo, JpegErrorManager& errors, JpegDestination& destination,
              const DecodedImage& image, const JpegSettings& settings, const MetadataBlocks& blocks) {
    if (setjmp(errors.jump))
        return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &destination.base;

    bool grey = image.layout == PixelLayout::Grey8;
    bool padded = image.layout == PixelLayout::Rgba8;  // the fourth byte is skipped
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = grey ? 1 : (padded ? 4 : 3);
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : (padded ? JCS_EXT_RGBX : JCS_RGB);
    jpeg_set_defaults(&cinfo);
    // With force_baseline the library scales the Annex K tables by the usual
    // rule (5000 / q below 50, 200 - 2q from 50) and keeps every entry in
    // 1..255: exactly the tables we promise.
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) {
        // 4:2:0: the luma component is sampled twice as densely each way as
        // the two colour-difference ones.
        int factor = settings.chroma == JpegChroma::Quarter && i == 0 && cinfo.num_components == 3 ? 2 : 1;
        cinfo.comp_info[i].h_samp_factor = factor;
        cinfo.comp_info[i].v_samp_factor = factor;
    }
    // The library's usual scan script; progressive files always get
    // optimised Huffman tables. 4:2:0 is chosen for size, so its tables are
    // optimised too (about a tenth smaller, for one more pass over the
    // coefficients).
    if (settings.progressive)
        jpeg_simple_progression(&cinfo);
    else if (settings.chroma == JpegChroma::Quarter)
        cinfo.optimize_coding = TRUE;
    // A pixel aspect ratio of 1:1 with no unit: we never claim a resolution.
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;

    jpeg_start_compress(&cinfo, TRUE);
    // After the JFIF marker: the EXIF block, then the profile, which the
    // library splits over as many APP2 markers as it needs.
    if (!blocks.exif.empty()) {
        jpeg_write_m_header(&cinfo, JPEG_APP0 + 1, unsigned(sizeof kExifHeader + blocks.exif.size()));
        for (std::uint8_t byte : kExifHeader)
            jpeg_write_m_byte(&cinfo, byte);
        for (std::uint8_t byte : blocks.exif)
            jpeg_write_m_byte(&cinfo, byte);
    }
    if (!blocks.icc.empty())
        jpeg_write_icc_profile(&cinfo, blocks.icc.data(), unsigned(blocks.icc.size()));
    std::size_t row_bytes = std::size_t(image.width) * cinfo.input_components;
    const std::uint8_t* pixels = image.u8().data();
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(cinfo.next_scanline) * row_bytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

int jpeg_quality(std::optional<std::uint8_t> quality) {
    int value = quality.value_or(kDefaultQuality);
    return value < 1 ? 1 : (value > 100 ? 100 : value);
}

Result<void> encode_jpeg(const DecodedImage& image, ByteSink& out, int quality) {
    return encode_jpeg(image, out, JpegSettings{quality, JpegChroma::Full, false});
}

Result<void> encode_jpeg(const DecodedImage& image, ByteSink& out, const JpegSettings& settings,
                         MetadataBlocks blocks) {
    // One APP1 marker holds 65,533 bytes after its length field.
    if (sizeof kExifHeader + blocks.exif.size() > 65533)
        return msg::jpeg_encode("the EXIF block does not fit one marker");
    if (image.layout != PixelLayout::Grey8 && image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Rgba8)
        return msg::jpeg_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));

    jpeg_compress_struct cinfo{};
    JpegErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error_exit;
    errors.base.output_message = on_output_message;

    JpegDestination destination{};
    destination.sink = &out;
    destination.base.init_destination = on_init_destination;
    destination.base.empty_output_buffer = on_empty_output_buffer;
    destination.base.term_destination = on_term_destination;

    bool done = compress(cinfo, errors, destination, image, settings, blocks);
    jpeg_destroy_compress(&cinfo);
    if (!done) {
        if (destination.sink_failure)
            return msg::jpeg_encode(destination.sink_failure->text);
        return msg::jpeg_encode(errors.message);
    }
    return {};
}

}  // namespace vantilo::codecs
