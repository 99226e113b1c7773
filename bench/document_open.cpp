// What opening a picture in the window costs the program, step by step: the
// decode, the conversion to 8-bit RGBA, the reduced levels down to one a
// screen shows whole (the first picture's), and the packing of that level's
// tiles; each the
// median of --runs runs. A plain program: pass image files.
//
//     build/bench/document_open [--runs N] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/load.h"
#include "view/document_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: document_open [--runs N] FILE...\n");
        return 2;
    }
    std::printf("%-40s %10s %10s %10s %10s %10s\n", "file", "decode s", "build s", "levels s", "tiles s", "open s");
    for (const auto& file : files) {
        std::vector<double> decode, build, levels, tiles, open;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            auto decoded = vantilo::load_image_file(file);
            if (!decoded) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), decoded.error().text.c_str());
                return 1;
            }
            decode.push_back(seconds_since(start));
            auto built_at = Clock::now();
            auto document = vantilo::view::Document::build(std::move(decoded).value());
            if (!document) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), document.error().text.c_str());
                return 1;
            }
            build.push_back(seconds_since(built_at));
            // The first level that fits a 1600 x 1000 screen, as a fitted view asks for it.
            const auto sizes = document->level_sizes();
            std::size_t fit = 0;
            while (fit + 1 < sizes.size() && (sizes[fit].width > 1600 || sizes[fit].height > 1000))
                ++fit;
            auto levels_at = Clock::now();
            const auto level = document->level(fit);
            levels.push_back(seconds_since(levels_at));
            auto tiles_at = Clock::now();
            std::size_t packed = 0;
            for (std::uint32_t row = 0; row < vantilo::view::tile_rows(sizes[fit]); ++row)
                for (std::uint32_t column = 0; column < vantilo::view::tile_columns(sizes[fit]); ++column)
                    packed += vantilo::view::pack_tile(
                                  *level, *vantilo::view::tile_rect(sizes[fit], column, row),
                                  fit == 0 ? vantilo::view::TileFidelity::Exact : vantilo::view::TileFidelity::Reduced)
                                  .bytes.size();
            tiles.push_back(seconds_since(tiles_at));
            if (packed == 0)
                return 1;
            vantilo::view::DocumentStore store(1);
            auto opened_at = Clock::now();
            if (auto opened = store.open(file); !opened) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), opened.error().text.c_str());
                return 1;
            }
            open.push_back(seconds_since(opened_at));
        }
        const auto slash = file.find_last_of('/');
        std::printf("%-40s %10.3f %10.3f %10.3f %10.3f %10.3f\n",
                    file.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), median(decode), median(build),
                    median(levels), median(tiles), median(open));
    }
    return 0;
}
