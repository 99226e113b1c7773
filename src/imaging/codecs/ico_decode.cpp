// ICO and CUR files: a directory of images, each a PNG file or a BMP without
// its file header. The largest entry is decoded.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/byte_cursor.h"
#include "imaging/codecs/decoders.h"

namespace vantilo::codecs::ico {
namespace {

// ICONDIR: idReserved (0), idType (1 icon, 2 cursor), idCount; then idCount
// ICONDIRENTRYs of 16 bytes: bWidth, bHeight (0 means 256), bColorCount,
// bReserved, wPlanes, wBitCount (the hotspot for cursors), dwBytesInRes,
// dwImageOffset.
constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint16_t kTypeIcon = 1;
constexpr std::uint16_t kTypeCursor = 2;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Enough of a BMP entry to read its info header: the largest header and the
// bit fields that may follow it.
constexpr std::size_t kEntryPrefix = 124 + 16;

struct Entry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

// Reads the directory from `header` (the file's first bytes, at least the
// whole directory when it returns an entry) and picks the largest entry by
// area, then by bit depth; the first of equals wins.
CodecResult<Entry> choose_entry(std::span<const std::uint8_t> header, std::uint64_t file_size) {
    ByteCursor cursor(header);
    if (!cursor.has(kDirectoryHeader))
        return codec_error("truncated ICO header");
    std::uint16_t reserved = cursor.u16();
    std::uint16_t type = cursor.u16();
    std::uint16_t count = cursor.u16();
    if (reserved != 0 || (type != kTypeIcon && type != kTypeCursor))
        return codec_error("not an ICO or CUR file");
    if (count == 0)
        return codec_error("the icon file holds no images");
    if (!cursor.has(std::size_t(count) * kEntrySize))
        return codec_error("truncated ICO directory");
    Entry best;
    bool found = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        Entry entry;
        std::uint8_t width = cursor.u8();
        std::uint8_t height = cursor.u8();
        cursor.skip(4);
        std::uint16_t bits = cursor.u16();
        entry.size = cursor.u32();
        entry.offset = cursor.u32();
        entry.width = width == 0 ? 256 : width;
        entry.height = height == 0 ? 256 : height;
        entry.bits = type == kTypeIcon ? bits : 0;
        if (std::uint64_t(entry.offset) + entry.size > file_size)
            return codec_error("an ICO entry lies beyond the end of the file");
        std::uint64_t area = std::uint64_t(entry.width) * entry.height;
        std::uint64_t best_area = std::uint64_t(best.width) * best.height;
        if (!found || area > best_area || (area == best_area && entry.bits > best.bits)) {
            best = entry;
            found = true;
        }
    }
    return best;
}

// One entry of the file, seen as a file of its own.
class EntrySource final : public ByteSource {
public:
    EntrySource(ByteSource& file, const Entry& entry) : m_file(file), m_offset(entry.offset), m_size(entry.size) {}
    CodecResult<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t size) override {
        if (offset >= m_size)
            return std::size_t(0);
        return m_file.read_at(m_offset + offset, out, std::min<std::uint64_t>(size, m_size - offset));
    }
    std::uint64_t size() const override { return m_size; }

private:
    ByteSource& m_file;
    std::uint64_t m_offset;
    std::uint64_t m_size;
};

bool is_png(std::span<const std::uint8_t> data) {
    return data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0;
}

}  // namespace

CodecResult<ImageSize> read_size(ByteSource& source) {
    auto head = read_prefix(source, kDirectoryHeader);
    if (!head)
        return Unexpected(head.error());
    std::size_t count = head->size() >= kDirectoryHeader ? std::size_t((*head)[4] | (*head)[5] << 8) : 0;
    auto directory = read_prefix(source, kDirectoryHeader + count * kEntrySize);
    if (!directory)
        return Unexpected(directory.error());
    auto entry = choose_entry(*directory, source.size());
    if (!entry)
        return Unexpected(entry.error());
    std::vector<std::uint8_t> prefix(std::min<std::size_t>(kEntryPrefix, entry->size));
    auto got = source.read_at(entry->offset, prefix.data(), prefix.size());
    if (!got)
        return Unexpected(got.error());
    prefix.resize(*got);
    if (is_png(prefix)) {
        EntrySource png_file(source, *entry);
        return png::read_size(png_file);
    }
    return bmp::read_icon_dib_size(prefix);
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    auto entry = choose_entry(file, file.size());
    if (!entry)
        return Unexpected(entry.error());
    std::span<const std::uint8_t> data = file.subspan(entry->offset, entry->size);
    if (is_png(data))
        return png::decode(data, max_bytes);
    return bmp::decode_icon_dib(data, max_bytes);
}

}  // namespace vantilo::codecs::ico
