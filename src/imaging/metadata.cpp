#include "imaging/metadata.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace vantilo {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be16(const std::uint8_t* at) { return std::uint32_t(at[0]) << 8 | at[1]; }
std::uint32_t be32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}
std::uint32_t le32(const std::uint8_t* at) {
    return std::uint32_t(at[3]) << 24 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[1]) << 8 | at[0];
}

bool starts_with(Bytes bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// ICC.1:2010, 7.2: the header's first field is the profile's size in bytes,
// and bytes 36..39 hold the signature "acsp". A profile shorter than its
// header and tag count cannot be one.
constexpr std::size_t kIccHeaderBytes = 128 + 4;

bool is_whole_profile(Bytes icc) {
    return icc.size() >= kIccHeaderBytes && icc.size() <= kMaxIccBytes && be32(icc.data()) == icc.size() &&
           std::memcmp(icc.data() + 36, "acsp", 4) == 0;
}

// The TIFF structure inside an EXIF block (TIFF 6.0, section 2): a byte-order
// mark, 42, and the offset of the first directory, whose entries are 12 bytes
// each after a 16-bit count.
class TiffView {
public:
    explicit TiffView(Bytes bytes) : m_bytes(bytes) {
        if (starts_with(bytes, std::string_view("II*\0", 4)))
            m_little = true;
        else if (!starts_with(bytes, std::string_view("MM\0*", 4)))
            m_bytes = {};
    }

    bool valid_header() const { return m_bytes.size() >= 8; }
    bool little_endian() const { return m_little; }

    std::optional<std::uint32_t> u16(std::size_t offset) const {
        if (offset > m_bytes.size() || m_bytes.size() - offset < 2)
            return std::nullopt;
        const std::uint8_t* at = m_bytes.data() + offset;
        return m_little ? std::uint32_t(at[0] | at[1] << 8) : be16(at);
    }
    std::optional<std::uint32_t> u32(std::size_t offset) const {
        if (offset > m_bytes.size() || m_bytes.size() - offset < 4)
            return std::nullopt;
        return m_little ? le32(m_bytes.data() + offset) : be32(m_bytes.data() + offset);
    }

    // The offset of the first directory's first entry and the entry count,
    // when the whole table lies inside the block.
    std::optional<std::pair<std::size_t, std::size_t>> first_directory() const {
        if (!valid_header())
            return std::nullopt;
        auto offset = u32(4);
        if (!offset || *offset < 8)
            return std::nullopt;
        auto count = u16(*offset);
        if (!count)
            return std::nullopt;
        std::size_t entries = std::size_t(*offset) + 2;
        if (entries + std::size_t(*count) * 12 > m_bytes.size())
            return std::nullopt;
        return std::pair{entries, std::size_t(*count)};
    }

private:
    Bytes m_bytes;
    bool m_little = false;
};

constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kTypeShort = 3;
constexpr std::uint32_t kTypeLong = 4;

bool is_exif_block(Bytes exif) { return exif.size() <= kMaxExifBytes && TiffView(exif).first_directory().has_value(); }

// A zlib stream inflated, or nothing when it is damaged or would give more
// than `limit` bytes.
std::optional<std::vector<std::uint8_t>> inflate_bounded(Bytes compressed, std::size_t limit) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> buffer;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = uInt(std::min<std::size_t>(compressed.size(), UINT32_MAX));
    int code = Z_OK;
    while (code == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = uInt(buffer.size());
        code = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = buffer.size() - stream.avail_out;
        if (out.size() + produced > limit) {
            code = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), buffer.data(), buffer.data() + produced);
        if (code == Z_OK && produced == 0 && stream.avail_in == 0)
            break;  // the input ends before the stream does
    }
    inflateEnd(&stream);
    if (code != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// PNG (ISO/IEC 15948, 5.3): chunks of length, type, data and a CRC of type
// and data, after an 8-byte signature. iCCP holds a name of 1..79 bytes, a
// NUL, the compression method (0) and the zlib-compressed profile; eXIf
// holds the TIFF structure itself.
void read_png(Bytes file, MetadataKinds wanted, EmbeddedMetadata& out) {
    constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
        return;
    for (std::size_t at = 8; file.size() - at >= 12;) {
        std::uint32_t length = be32(file.data() + at);
        if (length > 0x7fffffffu || file.size() - at - 12 < length)
            return;
        Bytes type = file.subspan(at + 4, 4);
        Bytes data = file.subspan(at + 8, length);
        std::size_t next = at + 12 + length;
        bool crc_right =
            crc32(crc32(0, type.data(), 4), data.data(), uInt(length)) == be32(file.data() + at + 8 + length);
        at = next;
        if (starts_with(type, "IEND"))
            return;
        if (!crc_right)
            continue;
        if (wanted.icc && out.icc.empty() && starts_with(type, "iCCP")) {
            auto name_end = std::find(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 80), 0);
            std::size_t name_length = std::size_t(name_end - data.begin());
            if (name_length == 0 || name_length >= 80 || data.size() < name_length + 2 || data[name_length + 1] != 0)
                continue;
            auto profile = inflate_bounded(data.subspan(name_length + 2), kMaxIccBytes);
            if (profile && is_whole_profile(*profile))
                out.icc = std::move(*profile);
        } else if (wanted.exif && out.exif.empty() && starts_with(type, "eXIf") && is_exif_block(data)) {
            out.exif.assign(data.begin(), data.end());
        }
    }
}

// JPEG (ITU T.81, B.1.1): markers of 0xFF and a code, all but the standalone
// ones followed by a 16-bit length that counts itself. The profile is split
// over APP2 markers that start "ICC_PROFILE\0", a 1-based sequence number and
// the number of markers (ICC.1:2010, B.4); EXIF is an APP1 marker that
// starts "Exif\0\0". Only the markers before the first scan are read.
void read_jpeg(Bytes file, MetadataKinds wanted, EmbeddedMetadata& out) {
    constexpr std::uint8_t kApp1 = 0xE1, kApp2 = 0xE2, kStartOfScan = 0xDA, kEndOfImage = 0xD9;
    constexpr std::string_view kIccMarker("ICC_PROFILE\0", 12);
    constexpr std::string_view kExifMarker("Exif\0\0", 6);
    if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8)
        return;
    std::array<Bytes, 256> parts{};
    std::size_t part_count = 0;
    bool parts_consistent = true;
    for (std::size_t at = 2; at < file.size();) {
        if (file[at] != 0xFF)
            break;
        while (at < file.size() && file[at] == 0xFF)  // fill bytes
            ++at;
        if (at >= file.size())
            break;
        std::uint8_t marker = file[at++];
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == kStartOfScan || marker == kEndOfImage || file.size() - at < 2)
            break;
        std::size_t length = be16(file.data() + at);
        if (length < 2 || file.size() - at < length)
            break;
        Bytes payload = file.subspan(at + 2, length - 2);
        at += length;
        if (marker == kApp1 && wanted.exif && out.exif.empty() && starts_with(payload, kExifMarker)) {
            Bytes block = payload.subspan(kExifMarker.size());
            if (is_exif_block(block))
                out.exif.assign(block.begin(), block.end());
        } else if (marker == kApp2 && wanted.icc && starts_with(payload, kIccMarker) && payload.size() >= 14) {
            std::uint8_t sequence = payload[12], count = payload[13];
            if (count == 0 || sequence == 0 || sequence > count || (part_count != 0 && part_count != count) ||
                !parts[sequence].empty()) {
                parts_consistent = false;
                continue;
            }
            part_count = count;
            parts[sequence] = payload.subspan(14);
        }
    }
    if (!wanted.icc || part_count == 0 || !parts_consistent)
        return;
    std::vector<std::uint8_t> profile;
    for (std::size_t sequence = 1; sequence <= part_count; ++sequence) {
        if (parts[sequence].empty())
            return;
        profile.insert(profile.end(), parts[sequence].begin(), parts[sequence].end());
    }
    if (is_whole_profile(profile))
        out.icc = std::move(profile);
}

// WebP (RIFF container): "RIFF", the size of what follows, "WEBP", then
// chunks of a FourCC, a 32-bit little-endian size and the data, padded to an
// even length. ICCP holds the profile, EXIF the TIFF structure (some writers
// put "Exif\0\0" in front of it, as in JPEG).
void read_webp(Bytes file, MetadataKinds wanted, EmbeddedMetadata& out) {
    if (file.size() < 12 || !starts_with(file, "RIFF") || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
        return;
    std::size_t end = std::min<std::size_t>(file.size(), std::size_t(le32(file.data() + 4)) + 8);
    if (end < 12)
        return;
    for (std::size_t at = 12; end - at >= 8;) {
        Bytes type = file.subspan(at, 4);
        std::size_t size = le32(file.data() + at + 4);
        if (size > end - at - 8)
            return;
        Bytes data = file.subspan(at + 8, size);
        at += 8 + size + (size & 1);
        at = std::min(at, end);
        if (wanted.icc && out.icc.empty() && starts_with(type, "ICCP") && is_whole_profile(data)) {
            out.icc.assign(data.begin(), data.end());
        } else if (wanted.exif && out.exif.empty() && starts_with(type, "EXIF")) {
            Bytes block = starts_with(data, std::string_view("Exif\0\0", 6)) ? data.subspan(6) : data;
            if (is_exif_block(block))
                out.exif.assign(block.begin(), block.end());
        }
    }
}

// TIFF 6.0 (section 2) and BigTIFF: the profile is tag 34675 (InterColorProfile)
// of the first directory, UNDEFINED or BYTE values, stored at the offset its
// entry gives once they no longer fit the entry itself.
void read_tiff(Bytes file, MetadataKinds wanted, EmbeddedMetadata& out) {
    constexpr std::uint32_t kIccTag = 34675;
    constexpr std::uint32_t kTypeByte = 1, kTypeUndefined = 7;
    if (!wanted.icc || file.size() < 8)
        return;
    bool little = starts_with(file, "II");
    if (!little && !starts_with(file, "MM"))
        return;
    auto read = [&](std::size_t offset, std::size_t bytes) -> std::optional<std::uint64_t> {
        if (offset > file.size() || file.size() - offset < bytes)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value |= std::uint64_t(file[offset + (little ? i : bytes - 1 - i)]) << (8 * i);
        return value;
    };
    std::uint64_t magic = *read(2, 2);
    bool big = magic == 43;
    if (magic != 42 && !big)
        return;
    std::size_t offset_bytes = big ? 8 : 4, count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12;
    auto directory = read(big ? 8 : 4, offset_bytes);
    if (!directory)
        return;
    auto entries = read(std::size_t(std::min<std::uint64_t>(*directory, file.size())), count_bytes);
    if (!entries || *directory >= file.size())
        return;
    std::size_t first = std::size_t(*directory) + count_bytes;
    for (std::uint64_t i = 0; i < *entries; ++i) {
        std::size_t entry = first + std::size_t(i) * entry_bytes;
        auto tag = read(entry, 2);
        if (!tag || file.size() - entry < entry_bytes)
            return;
        if (*tag != kIccTag)
            continue;
        std::uint64_t type = *read(entry + 2, 2);
        std::uint64_t count = *read(entry + 4, offset_bytes);
        if ((type != kTypeByte && type != kTypeUndefined) || count > kMaxIccBytes)
            return;
        std::size_t value_at = entry + 4 + offset_bytes;
        std::uint64_t start = count <= offset_bytes ? value_at : *read(value_at, offset_bytes);
        if (start > file.size() || file.size() - start < count)
            return;
        Bytes profile = file.subspan(std::size_t(start), std::size_t(count));
        if (is_whole_profile(profile))
            out.icc.assign(profile.begin(), profile.end());
        return;
    }
}

// The byte offset of the orientation entry's value in the first directory.
std::optional<std::pair<std::size_t, std::uint32_t>> orientation_value(const TiffView& tiff) {
    auto directory = tiff.first_directory();
    if (!directory)
        return std::nullopt;
    for (std::size_t i = 0; i < directory->second; ++i) {
        std::size_t entry = directory->first + i * 12;
        if (*tiff.u16(entry) != kOrientationTag)
            continue;
        std::uint32_t type = *tiff.u16(entry + 2);
        if ((type != kTypeShort && type != kTypeLong) || *tiff.u32(entry + 4) != 1)
            return std::nullopt;
        return std::pair{entry + 8, type};
    }
    return std::nullopt;
}

}  // namespace

EmbeddedMetadata read_embedded_metadata(ImageFormat format, std::span<const std::uint8_t> file, MetadataKinds wanted) {
    EmbeddedMetadata out;
    if (!wanted.icc && !wanted.exif)
        return out;
    switch (format) {
    case ImageFormat::Png: read_png(file, wanted, out); break;
    case ImageFormat::Jpeg: read_jpeg(file, wanted, out); break;
    case ImageFormat::Webp: read_webp(file, wanted, out); break;
    case ImageFormat::Tiff: read_tiff(file, wanted, out); break;
    default: break;
    }
    return out;
}

IccColourSpace icc_colour_space(std::span<const std::uint8_t> icc) {
    // ICC.1:2010, 7.2.6: the data colour space signature at bytes 16..19.
    if (icc.size() < 20)
        return IccColourSpace::Other;
    if (std::memcmp(icc.data() + 16, "RGB ", 4) == 0)
        return IccColourSpace::Rgb;
    if (std::memcmp(icc.data() + 16, "GRAY", 4) == 0)
        return IccColourSpace::Grey;
    return IccColourSpace::Other;
}

std::vector<std::uint8_t> exif_with_upright_orientation(std::span<const std::uint8_t> exif) {
    std::vector<std::uint8_t> out(exif.begin(), exif.end());
    TiffView tiff(exif);
    auto value = orientation_value(tiff);
    if (!value)
        return out;
    // A SHORT value sits in the first two bytes of the entry's value field, a
    // LONG (which some writers use) in all four, in the block's byte order.
    std::size_t width = value->second == kTypeShort ? 2 : 4;
    for (std::size_t i = 0; i < width; ++i)
        out[value->first + i] = 0;
    out[value->first + (tiff.little_endian() ? 0 : width - 1)] = 1;
    return out;
}

std::uint16_t exif_orientation(std::span<const std::uint8_t> exif) {
    TiffView tiff(exif);
    auto value = orientation_value(tiff);
    if (!value)
        return 0;
    return std::uint16_t(value->second == kTypeShort ? *tiff.u16(value->first) : *tiff.u32(value->first));
}

}  // namespace vantilo
