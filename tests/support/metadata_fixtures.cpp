/*
 * Builds image files around colour profiles and EXIF blocks with known bytes, and digs the same
 * blocks out of finished files. Small byte writers serve the builders, which either let libjpeg or
 * libtiff write the file or splice chunks into the container by hand. The readers mirror them: PNG
 * goes through png_chunks and inflate_all, WebP through a walk over its chunks, JPEG and TIFF
 * through their libraries. A builder that cannot go on, and any libjpeg error, ends in fatal; the
 * other readers report a test failure or return an empty result.
 */
#include "support/metadata_fixtures.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/fatal.h"
#include "support/reference_codecs.h"
#include "support/temp_dir.h"

namespace vantilo::testing_support {
namespace {

// Callers write no fallback after this call, so fatal must not return.
[[noreturn]] void failure(const std::string& what) { fatal("metadata fixture: " + what); }

// Overwrites four bytes that must already exist; the vector is not grown. 0x0000F6D6 becomes 00 00
// F6 D6.
void put_be32(ByteVector& out, std::size_t at, std::uint32_t value) {
    out[at] = std::uint8_t(value >> 24);
    out[at + 1] = std::uint8_t(value >> 16);
    out[at + 2] = std::uint8_t(value >> 8);
    out[at + 3] = std::uint8_t(value);
}

// Copies the letters alone, with no terminator and no bounds check, so the text has to fit behind
// `at`.
void put_text(ByteVector& out, std::size_t at, std::string_view text) {
    std::memcpy(out.data() + at, text.data(), text.size());
}

// libjpeg requires that error_exit does not return to it. Ending in failure() keeps that rule,
// which is why the JPEG functions below have no clean-up path for errors.
void jpeg_error(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    failure(std::string("libjpeg: ") + text);
}

// Each char goes through uint8_t first: where char is signed, a byte such as 0xF0 would otherwise
// widen to 0xFFFFFFF0 and overwrite the higher bytes in the OR. The caller makes sure that four
// bytes are there.
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

void append_le32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char(value >> (8 * i)));
}

// The size field counts the data without the padding byte that keeps chunks on even offsets. Five
// bytes of data store size 5 but take 8 + 5 + 1 = 14 bytes, the same step webp_chunks makes.
void append_riff_chunk(Bytes& out, const char* type, const ByteVector& data) {
    out.append(type, 4);
    append_le32(out, std::uint32_t(data.size()));
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    if (data.size() % 2 != 0)
        out.push_back('\0');
}

}  // namespace

ByteVector icc_profile(std::size_t size, std::string_view colour_space, std::uint8_t seed) {
    // 132 is the 128-byte ICC header plus the 4-byte tag count written at 128.
    if (size < 132 || size % 4 != 0 || colour_space.size() != 4)
        failure("a profile needs a whole header and a four-letter colour space");
    ByteVector icc(size);
    // Starts behind the tag count so that the pattern cannot turn into tags. With seed 1 the first
    // byte is 132 * 31 + 1 = 4093, cut to 253. At size 132 the loop writes nothing, and byte 84
    // alone carries the seed.
    for (std::size_t i = 132; i < size; ++i)
        icc[i] = std::uint8_t(i * 31 + seed);
    put_be32(icc, 0, std::uint32_t(size));
    put_be32(icc, 8, 0x04300000);  // version 4.3
    put_text(icc, 12, "mntr");
    put_text(icc, 16, colour_space);
    put_text(icc, 20, "XYZ ");
    put_text(icc, 36, "acsp");
    put_be32(icc, 68, 0x0000F6D6);  // D50: X 0.9642, Y 1.0, Z 0.8249 in s15Fixed16
    put_be32(icc, 72, 0x00010000);
    put_be32(icc, 76, 0x0000D32D);
    icc[84] = seed;         // part of the profile ID field, so that profiles of one size differ
    put_be32(icc, 128, 0);  // no tags
    return icc;
}

// The block is an 8-byte header, a 2-byte entry count, 12 bytes an entry and a 4-byte link: 38
// bytes with Orientation, 26 without. Entries stand in ascending tag order, as TIFF asks.
ByteVector exif_block(std::uint16_t orientation, ByteOrder order) {
    bool little = order == ByteOrder::Little;
    ByteVector out;
    auto u16 = [&](std::uint32_t value) {
        if (little) {
            out.push_back(std::uint8_t(value));
            out.push_back(std::uint8_t(value >> 8));
        } else {
            out.push_back(std::uint8_t(value >> 8));
            out.push_back(std::uint8_t(value));
        }
    };
    // Swapping the halves as well as the bytes gives the full order: 8 is written 08 00 00 00 in
    // little-endian and 00 00 00 08 in big-endian.
    auto u32 = [&](std::uint32_t value) {
        if (little) {
            u16(value & 0xffff);
            u16(value >> 16);
        } else {
            u16(value >> 16);
            u16(value & 0xffff);
        }
    };
    out.push_back(little ? 'I' : 'M');
    out.push_back(little ? 'I' : 'M');
    u16(42);
    // Offset of the first directory, counted from the byte-order mark: it follows the header
    // directly.
    u32(8);
    u16(orientation != 0 ? 2 : 1);
    u16(0x010F);  // Make, ASCII, 4 bytes held in the entry
    u16(2);
    u32(4);
    // Text is a row of single bytes, so it is written the same way in both byte orders.
    out.insert(out.end(), {'C', 'a', 'm', 0});
    if (orientation != 0) {
        u16(0x0112);  // Orientation, SHORT, 1 value in the entry's first two bytes
        u16(3);
        u32(1);
        // Two 16-bit writes rather than one u32, because a SHORT sits at the front of the value
        // field. In big-endian, u32(6) would put 00 00 first and the orientation would read as 0.
        u16(orientation);
        u16(0);
    }
    u32(0);  // no next directory
    return out;
}

Bytes jpeg_with_metadata(const DecodedImage& image, const ByteVector& icc, const ByteVector& exif) {
    if (image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Grey8)
        failure("JPEG fixtures are 8-bit grey or RGB");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = jpeg_error;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and enlarges it as needed. Pointer
    // and size are final only after jpeg_finish_compress, and the memory is then ours to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    bool grey = image.layout == PixelLayout::Grey8;
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set before; the quality comes after, or
    // the defaults would replace it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first scanline. One
    // marker holds at most 65533 bytes, six of them the identifier, so a longer EXIF block ends in
    // jpeg_error.
    if (!exif.empty()) {
        ByteVector app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exif.begin(), exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    }
    if (!icc.empty())
        jpeg_write_icc_profile(&cinfo, icc.data(), unsigned(icc.size()));
    std::size_t stride = std::size_t(image.width) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.u8().data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the memory destination, so the bytes are copied
    // here and freed by hand.
    Bytes out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

Bytes png_with_chunk(const Bytes& png, const std::string& type, const ByteVector& data, bool bad_crc) {
    // 8 bytes of signature, 12 of length, type and CRC, and 13 of IHDR data make 33. Inserting
    // there puts the chunk ahead of the palette and image data, where iCCP has to be.
    constexpr std::size_t kAfterHeader = 8 + 12 + 13;  // signature and IHDR
    if (png.size() < kAfterHeader || type.size() != 4)
        failure("png_with_chunk needs a PNG and a four-letter type");
    Bytes chunk;
    for (int shift : {24, 16, 8, 0})
        chunk.push_back(char(data.size() >> shift));
    chunk += type;
    chunk.append(reinterpret_cast<const char*>(data.data()), data.size());
    // The CRC covers type and data but not the length, so it starts four bytes into the chunk. The
    // length field likewise counts the data alone.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(4 + data.size()));
    if (bad_crc)
        crc ^= 1;
    for (int shift : {24, 16, 8, 0})
        chunk.push_back(char(crc >> shift));
    return png.substr(0, kAfterHeader) + chunk + png.substr(kAfterHeader);
}

ByteVector iccp_data(const ByteVector& icc) {
    ByteVector out = {'i', 'c', 'c', 0, 0};
    // `bound` goes in as the capacity and comes back as the compressed length, so only that many
    // bytes are appended below.
    uLongf bound = compressBound(uLong(icc.size()));
    ByteVector compressed(bound);
    if (compress2(compressed.data(), &bound, icc.data(), uLong(icc.size()), 9) != Z_OK)
        failure("zlib compress2");
    out.insert(out.end(), compressed.begin(), compressed.begin() + std::ptrdiff_t(bound));
    return out;
}

Bytes webp_with_metadata(const Bytes& still, std::uint32_t width, std::uint32_t height, const ByteVector& icc,
                         const ByteVector& exif) {
    Bytes body = "WEBP";
    // The flags announce the optional chunks: 0x20 for ICCP, 0x08 for EXIF, 0x28 for both. They
    // have to agree with what is appended below.
    ByteVector header = {std::uint8_t((icc.empty() ? 0 : 0x20) | (exif.empty() ? 0 : 0x08)), 0, 0, 0};
    // The canvas is stored as size minus one in 24 bits, low byte first: 300 gives 299, or 2B 01
    // 00. Both sides must be at least 1, since 0 would wrap around.
    for (std::uint32_t value : {width - 1, height - 1})
        for (int i = 0; i < 3; ++i)
            header.push_back(std::uint8_t(value >> (8 * i)));
    append_riff_chunk(body, "VP8X", header);
    if (!icc.empty())
        append_riff_chunk(body, "ICCP", icc);
    // Drops "RIFF", the size and "WEBP" of the input, which therefore needs at least 12 bytes. The
    // profile goes before the image data and EXIF after it, as the extended layout orders them.
    body += still.substr(12);  // the bitstream chunk of the simple layout
    if (!exif.empty())
        append_riff_chunk(body, "EXIF", exif);
    Bytes out = "RIFF";
    // The RIFF size counts from "WEBP" on, the file size less 8, so the body is complete before
    // the size is written.
    append_le32(out, std::uint32_t(body.size()));
    return out + body;
}

Bytes tiff_with_icc(const DecodedImage& image, const ByteVector& icc) {
    if (image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Grey8)
        failure("TIFF fixtures with a profile are 8-bit grey or RGB");
    TempDir dir;
    std::filesystem::path path = dir / "fixture.tif";
    TIFF* tiff = TIFFOpen(path.string().c_str(), "w");
    if (tiff == nullptr)
        failure("TIFFOpen");
    unsigned channels = channel_count(image.layout);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // All rows share one strip, so the single write to strip 0 below covers the image.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height);
    // A variadic call converts nothing to the expected type, so the count is cast to the 32 bits
    // libtiff reads.
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
    std::size_t size = std::size_t(image.width) * image.height * channels;
    // libtiff takes a pointer to writable data, so it gets a copy and the const image stays
    // untouched.
    ByteVector strip(image.u8().begin(), image.u8().end());
    if (TIFFWriteEncodedStrip(tiff, 0, strip.data(), tmsize_t(size)) < 0)
        failure("TIFFWriteEncodedStrip");
    // Closing writes the directory, so the file can be read back only after this.
    TIFFClose(tiff);
    return read_file(path);
}

std::optional<ByteVector> png_icc(const Bytes& png) {
    for (const auto& chunk : png_chunks(png))
        if (chunk.type == "iCCP") {
            auto name_end = std::find(chunk.data.begin(), chunk.data.end(), 0);
            EXPECT_NE(name_end, chunk.data.end());
            // For the name "icc" the NUL is at 3 and the stream starts at 5. Without a NUL, start
            // lies past the end and the result is an empty profile, which still tells a malformed
            // chunk from an absent one.
            std::size_t start = std::size_t(name_end - chunk.data.begin()) + 2;  // NUL and the method
            if (start > chunk.data.size())
                return ByteVector{};
            return inflate_all(ByteVector(chunk.data.begin() + std::ptrdiff_t(start), chunk.data.end()));
        }
    return std::nullopt;
}

std::optional<ByteVector> png_exif(const Bytes& png) {
    for (const auto& chunk : png_chunks(png))
        if (chunk.type == "eXIf")
            return chunk.data;
    return std::nullopt;
}

JpegInfo jpeg_info(const Bytes& jpeg) {
    JpegInfo info;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = jpeg_error;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
    // libjpeg discards application markers unless told to keep them before the header is read.
    // 0xFFFF keeps them whole; jpeg_read_icc_profile works from the saved APP2 markers.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    JOCTET* profile = nullptr;
    unsigned int profile_size = 0;
    // The profile arrives joined from its markers in malloc'd memory, which the caller frees.
    if (jpeg_read_icc_profile(&cinfo, &profile, &profile_size)) {
        info.icc = ByteVector(profile, profile + profile_size);
        std::free(profile);
    }
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 2)
            ++info.app2_markers;
        // The length is tested first so that memcmp stays within short markers. If several markers
        // match, the last one wins.
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0)
            info.exif = ByteVector(marker->data + 6, marker->data + marker->data_length);
    }
    // Derived from libjpeg's flags and then held against the file's own marker below. A file with
    // 0xC1 yields 0xC0 here and is reported there.
    info.frame_marker = cinfo.progressive_mode ? 0xC2 : (cinfo.arith_code ? 0 : 0xC0);
    for (int i = 0; i < cinfo.num_components; ++i)
        info.sampling.push_back(std::uint8_t(cinfo.comp_info[i].h_samp_factor << 4 | cinfo.comp_info[i].v_samp_factor));
    jpeg_destroy_decompress(&cinfo);

    // The marker code itself, as the file has it.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        auto marker = std::uint8_t(jpeg[at + 1]);
        // The length includes its own two bytes but not the two of the marker, hence the 2 +
        // length step: a segment of length 16 at offset 2 leads to offset 20.
        std::size_t length = std::size_t(std::uint8_t(jpeg[at + 2])) << 8 | std::uint8_t(jpeg[at + 3]);
        // 0xC4, 0xC8 and 0xCC lie in the range of frame markers but stand for Huffman tables, a
        // reserved code and arithmetic conditioning.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            EXPECT_EQ(marker, info.frame_marker) << "libjpeg and the file disagree on the frame";
            break;
        }
        at += 2 + length;
    }
    return info;
}

std::vector<RiffChunk> webp_chunks(const Bytes& webp) {
    std::vector<RiffChunk> chunks;
    if (webp.size() < 12 || webp.compare(0, 4, "RIFF") != 0 || webp.compare(8, 4, "WEBP") != 0) {
        ADD_FAILURE() << "not a WebP file";
        return chunks;
    }
    EXPECT_EQ(le32(webp, 4), webp.size() - 8) << "RIFF size";
    for (std::size_t at = 12; at + 8 <= webp.size();) {
        std::uint32_t size = le32(webp, at + 4);
        // A chunk that claims more than the file holds is reported, and the chunks before it are
        // still returned.
        if (at + 8 + size > webp.size()) {
            ADD_FAILURE() << "chunk past the end";
            break;
        }
        RiffChunk chunk{webp.substr(at, 4), ByteVector(webp.begin() + std::ptrdiff_t(at + 8),
                                                       webp.begin() + std::ptrdiff_t(at + 8 + size))};
        chunks.push_back(std::move(chunk));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

std::optional<ByteVector> tiff_icc(const Bytes& tiff) {
    TempDir dir;
    std::filesystem::path path = dir / "read.tif";
    write_file(path, tiff);
    TIFF* handle = TIFFOpen(path.string().c_str(), "r");
    if (handle == nullptr) {
        ADD_FAILURE() << "libtiff cannot open the file";
        return std::nullopt;
    }
    std::uint32_t count = 0;
    void* data = nullptr;
    std::optional<ByteVector> profile;
    // The data belongs to the TIFF handle, so it is copied before TIFFClose. A file without the
    // tag leaves the result empty and is no test failure.
    if (TIFFGetField(handle, TIFFTAG_ICCPROFILE, &count, &data) == 1)
        profile = ByteVector(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    TIFFClose(handle);
    return profile;
}

}  // namespace vantilo::testing_support
