/*
 * Compresses a buffer into one zlib stream, using several threads when the caller divides it into
 * parts. Each part becomes a deflate stream of its own, and all but the last are then edited so
 * that a decoder reads on into the next. That edit needs the bit position of the final block,
 * which is found by stepping through the stream's blocks with a small Huffman reader that produces
 * no output. The parts are joined behind one header and followed by one checksum of the whole
 * input. If a part cannot be edited, the whole buffer is compressed again as a single stream.
 */
#include "imaging/codecs/deflate_parts.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "common/parallel.h"

namespace vantilo::codecs {
namespace {

constexpr std::size_t kPartBytes = std::size_t(4) << 20;
constexpr std::size_t kMaxParts = 8;

// Reads a deflate stream's bits, least significant first. Reading past the
// end yields zeros; callers check what they consumed with `overrun`.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // Does not move. After the shift by up to 7 bits, a full 8-byte window still holds 57 valid
    // bits, enough for the 32 allowed.
    std::uint32_t peek(unsigned count) const {  // count <= 32
        std::size_t byte = m_bit >> 3;
        std::uint64_t window = 0;
        if (byte + 8 <= m_size) {
            std::memcpy(&window, m_data + byte, 8);
            if constexpr (std::endian::native == std::endian::big)
                window = __builtin_bswap64(window);
        } else {
            // Near the end, the remaining bytes are gathered from the highest down, so the byte at
            // the current position lands lowest. Past the end the loop does not run and the window
            // stays zero.
            for (std::size_t n = std::min(m_size, byte + 8); n > byte; --n)
                window = window << 8 | m_data[n - 1];
        }
        return std::uint32_t((window >> (m_bit & 7)) & ((std::uint64_t(1) << count) - 1));
    }
    void skip(std::size_t count) { m_bit += count; }
    std::uint32_t read(unsigned count) {
        std::uint32_t value = peek(count);
        m_bit += count;
        return value;
    }
    void align() { m_bit = (m_bit + 7) & ~std::size_t(7); }
    std::size_t position() const { return m_bit; }
    // Standing exactly at the end is not an overrun; only bits consumed beyond it are.
    bool overrun() const { return m_bit > m_size * 8; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_bit = 0;
};

// A canonical Huffman code as one lookup table indexed by the next
// `bits` bits of the stream; each entry holds symbol << 4 | code length, 0
// where no code matches.
struct HuffmanTable {
    unsigned bits = 0;
    std::vector<std::uint16_t> entries;

    // An empty code is valid only where `empty_allowed` (the distance code
    // of a block made of literals alone); its table matches nothing.
    bool build(const std::uint8_t* lengths, std::size_t count, bool empty_allowed = false) {
        std::array<unsigned, 16> per_length{};
        for (std::size_t s = 0; s < count; ++s)
            ++per_length[lengths[s]];
        // Unused symbols have length 0 and take no code, so they must not shift the first codes
        // computed below.
        per_length[0] = 0;
        bits = 0;
        for (unsigned length = 1; length < 16; ++length)
            if (per_length[length] != 0)
                bits = length;
        if (bits == 0) {
            entries.assign(1, 0);
            return empty_allowed;
        }
        std::array<unsigned, 16> next_code{};
        unsigned code = 0;
        for (unsigned length = 1; length < 16; ++length) {
            // The first code of each length follows the last one of the length before, with a zero
            // bit appended. Lengths 1, 2, 2 give next_code[1] = 0 and next_code[2] = (0 + 1) << 1
            // = 2, so the codes are 0, 10 and 11.
            code = (code + per_length[length - 1]) << 1;
            next_code[length] = code;
        }
        entries.assign(std::size_t(1) << bits, 0);
        for (std::size_t s = 0; s < count; ++s) {
            unsigned length = lengths[s];
            if (length == 0)
                continue;
            unsigned value = next_code[length]++;
            if (value >= (1u << length))
                return false;  // more codes than the lengths allow
            // Huffman codes are stored starting from their top bit, but the reader delivers the
            // first bit lowest, so the index is the code reversed.
            unsigned reversed = 0;
            for (unsigned b = 0; b < length; ++b)
                reversed |= ((value >> b) & 1u) << (length - 1 - b);
            // The index bits above the code belong to whatever follows, so each combination of
            // them gets the same entry. With bits = 3, the code 10 reverses to 01 and fills
            // entries 1 and 5.
            for (std::size_t at = reversed; at < entries.size(); at += std::size_t(1) << length)
                entries[at] = std::uint16_t(s << 4 | length);
        }
        return true;
    }

    // The next symbol, or -1 where the bits match no code.
    int decode(BitReader& in) const {
        // A real entry has a length of at least 1, so even symbol 0 is distinct from the empty
        // entry. The peek may look beyond the code; only the code's own length is then skipped.
        std::uint16_t entry = entries[in.peek(bits)];
        if (entry == 0)
            return -1;
        in.skip(entry & 15u);
        return entry >> 4;
    }
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Steps over the symbols of one Huffman-coded block, up to and including
// its end-of-block code.
bool skip_coded_block(BitReader& in, const HuffmanTable& literals, const HuffmanTable& distances) {
    for (;;) {
        int symbol = literals.decode(in);
        if (symbol < 0 || in.overrun())
            return false;
        if (symbol < 256)
            continue;
        if (symbol == 256)
            return true;
        if (symbol > 285)
            return false;
        // Only the positions matter here, so the extra bits of lengths and distances are stepped
        // over without working out their values. Running past the end in these skips is caught
        // after the next literal is decoded.
        in.skip(kLengthExtra[symbol - 257]);
        int distance = distances.decode(in);
        if (distance < 0 || distance >= 30)
            return false;
        in.skip(kDistanceExtra[distance]);
    }
}

bool read_dynamic_tables(BitReader& in, HuffmanTable& literals, HuffmanTable& distances) {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned literal_count = in.read(5) + 257;
    unsigned distance_count = in.read(5) + 1;
    unsigned length_code_count = in.read(4) + 4;
    // These limits also keep the counts within the 286 + 30 slots of `lengths` below.
    if (literal_count > 286 || distance_count > 30)
        return false;
    std::uint8_t length_lengths[19] = {};
    for (unsigned n = 0; n < length_code_count; ++n)
        length_lengths[kOrder[n]] = std::uint8_t(in.read(3));
    HuffmanTable length_code;
    if (!length_code.build(length_lengths, 19))
        return false;
    std::uint8_t lengths[286 + 30] = {};
    // Literal and distance lengths form one sequence, so a repeat may run from the first group
    // into the second. Only a repeat beyond their combined count is refused.
    for (unsigned n = 0; n < literal_count + distance_count;) {
        int symbol = length_code.decode(in);
        if (symbol < 0 || in.overrun())
            return false;
        if (symbol < 16) {
            lengths[n++] = std::uint8_t(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (n == 0)
                return false;
            value = lengths[n - 1];
            repeat = 3 + in.read(2);
        } else if (symbol == 17) {
            repeat = 3 + in.read(3);
        } else {
            repeat = 11 + in.read(7);
        }
        if (n + repeat > literal_count + distance_count)
            return false;
        std::fill_n(lengths + n, repeat, value);
        n += repeat;
    }
    // literal_count is at least 257, so this slot was filled by the loop. Without that code a
    // block could never end properly.
    if (lengths[256] == 0)
        return false;  // no end-of-block code
    return literals.build(lengths, literal_count) && distances.build(lengths + literal_count, distance_count, true);
}

const HuffmanTable* fixed_tables() {
    // Built once, on first use; initialisation of a local static is thread-safe, which matters
    // because the parallel workers get here through make_continuable. The tables include literal
    // symbols 286 and 287 and distances 30 and 31 to complete the codes, though skip_coded_block
    // rejects them.
    static const auto tables = [] {
        std::array<HuffmanTable, 2> built;
        std::uint8_t lengths[288];
        std::fill_n(lengths, 144, 8);
        std::fill_n(lengths + 144, 112, 9);
        std::fill_n(lengths + 256, 24, 7);
        std::fill_n(lengths + 280, 8, 8);
        built[0].build(lengths, 288);
        std::fill_n(lengths, 32, 5);
        built[1].build(lengths, 32);
        return built;
    }();
    return tables.data();
}

// The bit positions where the final block begins and where the stream ends.
struct FinalBlock {
    std::size_t start = 0;
    std::size_t end = 0;
};

std::optional<FinalBlock> find_final_block(const std::uint8_t* data, std::size_t size) {
    BitReader in(data, size);
    HuffmanTable literals, distances;
    for (;;) {
        std::size_t start = in.position();
        bool last = in.read(1) != 0;
        switch (in.read(2)) {
        case 0: {
            // A stored block starts its length field on a byte boundary, followed by the length's
            // complement and then that many raw bytes.
            in.align();
            std::uint32_t length = in.read(16);
            std::uint32_t check = in.read(16);
            if ((length ^ check) != 0xffffu)
                return std::nullopt;
            in.skip(std::size_t(length) * 8);
            break;
        }
        case 1:
            if (!skip_coded_block(in, fixed_tables()[0], fixed_tables()[1]))
                return std::nullopt;
            break;
        case 2:
            if (!read_dynamic_tables(in, literals, distances) || !skip_coded_block(in, literals, distances))
                return std::nullopt;
            break;
        default: return std::nullopt;
        }
        if (in.overrun())
            return std::nullopt;
        if (last)
            return FinalBlock{start, in.position()};
    }
}

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

std::optional<ZlibStream> zlib_compress_whole(const std::uint8_t* data, std::size_t size, int level) {
    Compressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor)
        return std::nullopt;
    // Left uninitialised: the bound is well above what deflate writes, and
    // pages never written are never faulted in.
    std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
    ZlibStream stream{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bound]), 0};
    stream.size = libdeflate_zlib_compress(compressor.get(), data, size, stream.bytes.get(), bound);
    if (stream.size == 0)
        return std::nullopt;
    return stream;
}

// The two header bytes libdeflate writes for `level`: deflate with a 32 KiB
// window, the level's class in FLEVEL, and the check bits.
std::array<std::uint8_t, 2> zlib_header(int level) {
    unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (8u | 7u << 4) << 8 | flevel << 6;
    // The low five bits are still zero, so the OR acts as an addition that makes the header a
    // multiple of 31. For level 6, 0x7880 leaves a remainder of 3, and adding 28 gives 0x789c.
    header |= 31 - header % 31;
    return {std::uint8_t(header >> 8), std::uint8_t(header)};
}

}  // namespace

std::size_t deflate_part_count(std::size_t size) {
    // Parts average at least 4 MiB: 7 MiB stays whole, 9 MiB makes 2 parts, and 40 MiB is capped
    // at 8.
    if (size < 2 * kPartBytes)
        return 1;
    return std::min(kMaxParts, size / kPartBytes);
}

bool make_continuable(std::uint8_t* data, std::size_t& size, std::size_t capacity) {
    std::optional<FinalBlock> final_block = find_final_block(data, size);
    // The block must end within the last byte, since the new bits are written right behind it.
    // Both failure returns come before any change to the data.
    if (!final_block || (final_block->end + 7) / 8 != size)
        return false;
    // The bits after the final block up to the byte's end are padding;
    // cleared, they hold the empty stored block's three header bits when
    // there is room, otherwise one more byte carries the rest.
    std::size_t header_end = final_block->end + 3;
    // The header bits are rounded up to a byte and four length bytes follow. In a 3-byte stream,
    // an end at bit 21 gives 3 + 4 = 7 bytes; an end at bit 22 spills over and gives 4 + 4 = 8.
    std::size_t new_size = (header_end + 7) / 8 + 4;
    if (new_size > capacity)
        return false;
    // Clears the final-block flag, the first bit of the block; with it set, a decoder would stop
    // after this part.
    data[final_block->start / 8] &= std::uint8_t(~(1u << (final_block->start % 8)));
    if (final_block->end % 8 != 0)
        data[final_block->end / 8] &= std::uint8_t((1u << (final_block->end % 8)) - 1);
    for (std::size_t at = size; at < new_size - 4; ++at)
        data[at] = 0;
    // Length 0 and its complement. The empty block adds no output but ends on a byte boundary, so
    // the next part can be appended with a plain copy.
    std::uint8_t* tail = data + new_size - 4;
    tail[0] = 0x00;
    tail[1] = 0x00;
    tail[2] = 0xff;
    tail[3] = 0xff;
    size = new_size;
    return true;
}

std::optional<ZlibStream> zlib_compress_parts(const std::uint8_t* data, std::span<const std::size_t> part_ends,
                                              int level, const std::function<void(std::size_t)>& prepare) {
    std::size_t size = part_ends.empty() ? 0 : part_ends.back();
    if (part_ends.size() <= 1) {
        if (!part_ends.empty())
            prepare(0);
        return zlib_compress_whole(data, size, level);
    }

    struct Part {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
    };
    // Each worker writes only its own element, so the parts need no lock; the two failure flags
    // are shared and therefore atomic.
    std::vector<Part> parts(part_ends.size());
    std::atomic<bool> out_of_memory{false};
    std::atomic<bool> unjoinable{false};
    run_parallel(parts.size(), [&](std::size_t k) {
        prepare(k);
        Compressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
        if (!compressor) {
            out_of_memory = true;
            return;
        }
        // `part_ends` holds ascending exclusive offsets into `data`. A worker reads only its own
        // range, as prepare may not have finished for the neighbouring parts.
        std::size_t begin = k == 0 ? 0 : part_ends[k - 1];
        std::size_t length = part_ends[k] - begin;
        // The 5 spare bytes cover the most make_continuable can add: one byte for header bits that
        // spill over and four for the lengths.
        std::size_t capacity = libdeflate_deflate_compress_bound(compressor.get(), length) + 5;
        Part& part = parts[k];
        part.bytes.reset(new std::uint8_t[capacity]);
        part.size = libdeflate_deflate_compress(compressor.get(), data + begin, length, part.bytes.get(), capacity);
        if (part.size == 0)
            out_of_memory = true;  // cannot happen with the bound; treated as a failure all the same
        else if (k + 1 < parts.size() && !make_continuable(part.bytes.get(), part.size, capacity))
            unjoinable = true;
    });
    if (out_of_memory)
        return std::nullopt;
    if (unjoinable)  // not expected of libdeflate's output; one stream is always right
        return zlib_compress_whole(data, size, level);

    // Two header bytes and four checksum bytes surround the parts.
    std::size_t total = 2 + 4;
    for (const Part& part : parts)
        total += part.size;
    ZlibStream stream{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[total]), total};
    std::uint8_t* at = stream.bytes.get();
    auto header = zlib_header(level);
    *at++ = header[0];
    *at++ = header[1];
    for (const Part& part : parts) {
        std::memcpy(at, part.bytes.get(), part.size);
        at += part.size;
    }
    // The checksum covers the uncompressed input from the first part to the last, starting from
    // Adler-32's initial value 1, and is stored highest byte first.
    std::uint32_t adler = libdeflate_adler32(1, data, size);
    at[0] = std::uint8_t(adler >> 24);
    at[1] = std::uint8_t(adler >> 16);
    at[2] = std::uint8_t(adler >> 8);
    at[3] = std::uint8_t(adler);
    return stream;
}

}  // namespace vantilo::codecs
