// The size/time curve of deflate on PNG tiles: what each engine and effort
// gives on the same filtered rows, next to what our PNG writer's default
// preset produces. It is the evidence behind the choice of engine and level
// for the presets, and shows where libdeflate's level 6 and zlib's level 6
// part ways.
//
//   deflate_curve IMAGE [TILE_SIDE] [STRIDE]
//
// The image is cut into TILE_SIDE x TILE_SIDE tiles (512 by default) in
// 8-bit RGBA, as a slice export cuts them; every STRIDE-th tile is measured
// (1 by default: all of them) and the sizes are scaled up to all tiles.
// Times are one thread's, in ms per tile.

#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/codecs/encoders.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "counting_sink.h"

using namespace vantilo;

namespace {

using bench::CountingSink;

struct Cell {
    std::string name;
    double bytes = 0;
    double ms = 0;
};

template <class F>
void measure(Cell& cell, F&& work) {
    auto start = std::chrono::steady_clock::now();
    cell.bytes += double(work());
    cell.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The tile's rows with one PNG filter for every row: 0 None, 1 Sub, 2 Up.
std::vector<std::uint8_t> filtered_rows(const DecodedImage& tile, int filter) {
    std::size_t row_bytes = std::size_t(tile.width) * 4;
    const std::uint8_t* pixels = tile.u8().data();
    std::vector<std::uint8_t> out;
    out.reserve(tile.height * (row_bytes + 1));
    for (std::uint32_t y = 0; y < tile.height; ++y) {
        const std::uint8_t* row = pixels + y * row_bytes;
        out.push_back(std::uint8_t(filter));
        for (std::size_t i = 0; i < row_bytes; ++i) {
            std::uint8_t predictor = 0;
            if (filter == 1 && i >= 4)
                predictor = row[i - 4];
            else if (filter == 2 && y > 0)
                predictor = row[i - row_bytes];
            out.push_back(std::uint8_t(row[i] - predictor));
        }
    }
    return out;
}

std::size_t libdeflate_size(const std::vector<std::uint8_t>& data, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
    std::size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return size;
}

// zlib at level 6; a non-zero `chain` replaces the level's hash-chain limit
// (128) to show what the search depth is worth.
std::size_t zlib_size(const std::vector<std::uint8_t>& data, int chain) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (chain != 0)
        deflateTune(&stream, 8, 16, 128, chain);
    std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: deflate_curve IMAGE [TILE_SIDE] [STRIDE]\n");
        return 2;
    }
    std::uint32_t side = argc > 2 ? std::uint32_t(std::atoi(argv[2])) : 512;
    int stride = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    auto image = load_image_file(argv[1]);
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().text.c_str());
        return 1;
    }
    if (side == 0 || image->width < side || image->height < side) {
        std::fprintf(stderr, "the image is smaller than one tile\n");
        return 1;
    }
    std::uint32_t columns = image->width / side;
    std::uint32_t tiles = columns * (image->height / side);

    std::vector<Cell> cells;
    int measured = 0;
    for (std::uint32_t t = 0; t < tiles; t += std::uint32_t(stride)) {
        ++measured;
        CropRect rect{(t % columns) * side, (t / columns) * side, side, side};
        DecodedImage tile = copy_region_rgba8(*image, rect);
        std::size_t k = 0;
        auto cell = [&](const std::string& name) -> Cell& {
            if (cells.size() <= k)
                cells.push_back({name});
            return cells[k++];
        };
        measure(cell("our default preset (whole PNG)"), [&] {
            CountingSink sink;
            (void)codecs::encode_png(tile, sink, codecs::PngPreset::Default);
            return sink.size();
        });
        for (int filter : {0, 1, 2}) {
            std::vector<std::uint8_t> data = filtered_rows(tile, filter);
            std::string rows = filter == 0 ? "None" : filter == 1 ? "Sub " : "Up  ";
            for (int level : {6, 7, 8, 9})
                measure(cell(rows + " libdeflate " + std::to_string(level)),
                        [&] { return libdeflate_size(data, level); });
            measure(cell(rows + " zlib 6"), [&] { return zlib_size(data, 0); });
            for (int chain : {32, 48, 64})
                measure(cell(rows + " zlib 6, chain " + std::to_string(chain)), [&] { return zlib_size(data, chain); });
        }
    }
    std::printf("%u tiles of %u x %u, %d measured; sizes scaled to all tiles\n", tiles, side, side, measured);
    std::printf("%-32s %14s %12s\n", "rows / engine", "total bytes", "ms per tile");
    for (const Cell& c : cells)
        std::printf("%-32s %14.0f %12.1f\n", c.name.c_str(), c.bytes / measured * tiles, c.ms / measured);
    return 0;
}
