// Measures the encoders on real pictures: time and size per format, and the
// alternatives that chose the lossless settings (WebP effort, TIFF scheme).
//
//   encode_bench IMAGE...
//
// Built by hand against the core library (it is not part of the test run):
//   g++ -std=c++20 -O2 -Isrc bench/encode_bench.cpp build/libvantilo_core.a \
//       -lpng -ljpeg -lwebp -lgif -ltiff -lz -o encode_bench
//
// Figures on the development machine (2 shared cores, one run each), on a
// 720x477 photograph (f3.jpg), a 3013x1561 screenshot (trpl14-01.png) and a
// 48x48 icon; sizes in bytes, times in ms.
//
// WebP lossless effort:
//                  photo              screenshot          icon
//   m0 q0      589,106   49       372,186   778        932   0.2
//   m2 q50     532,826  266        64,072  1140        784   0.4
//   m4 q75     520,610  607        60,492  1107        784   0.4
//   m6 q100    519,298 20814       59,386 11672        784  58.9
// Method 0 costs 13% on the photo and 6x on the screenshot; method 6 saves
// under 2% for 10-34 times the work. Method 4 with quality 75 (libwebp's and
// cwebp's default) is the knee of the curve; it is what we use.
//
// TIFF compression, both with the horizontal predictor (RGBA, 8-bit):
//                  photo              screenshot          icon
//   LZW        973,594   58       378,008   192      1,836   3.8
//   Deflate 6  831,258  236       247,144   191      1,590   0.9
// Deflate is 15-35% smaller; it costs time only on noisy photographs, and
// every common reader takes it. It is what we use (with 256 KiB strips, which
// also halved the photo's time to 107 ms in our encoder).
//
// Our encoders, same pictures (photo / screenshot / 512x512 tile of it):
//   png fast 72 / 371 / 21, default 297 / 494 / 31, best 491 / 1066 / 71,
//   png dpi 93 / 135 / 13, jpeg q85 10 / 46 / 1.1, webp 657 / 1393 / 20,
//   gif 741 / 10636 / 11, bmp 0.5 / 18 / 0.4, tiff 107 / 143 / 7.6.
// GIF is the slow one on large many-coloured pictures: NeuQuant learns from
// every pixel (sampling factor 1), 256 neurons per pixel.
//
// Not measured yet: the comparison with the libraries' own tools (cjpeg,
// cwebp, pngcrush-free libpng runs), which are not installed here, and the
// 8192x8192 case.

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include <tiffio.h>
#include <webp/encode.h>

#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "counting_sink.h"

using namespace vantilo;

namespace {

using bench::CountingSink;

template <class F>
double seconds(F&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, std::size_t size, double time) {
    std::printf("  %-28s %10zu bytes %8.1f ms\n", what, size, time * 1000);
}

void webp_effort(const DecodedImage& rgba) {
    const std::pair<int, float> kSettings[] = {{0, 0}, {2, 50}, {4, 75}, {6, 100}};
    for (auto [method, quality] : kSettings) {
        WebPConfig config;
        WebPConfigInit(&config);
        config.lossless = 1;
        config.exact = 1;
        config.method = method;
        config.quality = quality;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = int(rgba.width);
        picture.height = int(rgba.height);
        WebPPictureImportRGBA(&picture, rgba.u8().data(), int(rgba.width * 4));
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        double time = seconds([&] { WebPEncode(&config, &picture); });
        char label[64];
        std::snprintf(label, sizeof label, "webp m%d q%.0f", method, double(quality));
        report(label, writer.size, time);
        WebPMemoryWriterClear(&writer);
        WebPPictureFree(&picture);
    }
}

void tiff_scheme(const DecodedImage& rgba) {
    for (auto [name, scheme] : {std::pair{"tiff lzw+predictor", COMPRESSION_LZW},
                                std::pair{"tiff deflate+predictor", COMPRESSION_ADOBE_DEFLATE}}) {
        std::string path = "/tmp/encode-bench.tiff";
        double time = seconds([&] {
            TIFF* tiff = TIFFOpen(path.c_str(), "w");
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, rgba.width);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rgba.height);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, scheme);
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::max(1u, 65536u / (rgba.width * 4)));
            std::vector<std::uint8_t> row(rgba.width * 4);
            for (std::uint32_t y = 0; y < rgba.height; ++y) {
                std::copy_n(rgba.u8().data() + std::size_t(y) * row.size(), row.size(), row.data());
                TIFFWriteScanline(tiff, row.data(), y, 0);
            }
            TIFFClose(tiff);
        });
        FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        long size = std::ftell(file);
        std::fclose(file);
        report(name, std::size_t(size), time);
    }
}

void our_encoders(const DecodedImage& rgba) {
    DecodedImage rgb = to_opaque_eight_bit(rgba);
    struct Run {
        const char* name;
        std::function<Result<void>(codecs::ByteSink&)> encode;
    };
    const Run kRuns[] = {
        {"png fast", [&](codecs::ByteSink& s) { return codecs::encode_png(rgba, s, codecs::PngPreset::Fast); }},
        {"png default", [&](codecs::ByteSink& s) { return codecs::encode_png(rgba, s, codecs::PngPreset::Default); }},
        {"png best", [&](codecs::ByteSink& s) { return codecs::encode_png(rgba, s, codecs::PngPreset::Best); }},
        {"png dpi", [&](codecs::ByteSink& s) { return codecs::encode_png_with_dpi(rgba, s, 96); }},
        {"jpeg q85", [&](codecs::ByteSink& s) { return codecs::encode_jpeg(rgb, s, 85); }},
        {"webp", [&](codecs::ByteSink& s) { return codecs::encode_webp(rgba, s); }},
        {"gif", [&](codecs::ByteSink& s) { return codecs::encode_gif(rgba, s); }},
        {"bmp", [&](codecs::ByteSink& s) { return codecs::encode_bmp(rgba, s); }},
        {"tiff", [&](codecs::ByteSink& s) { return codecs::encode_tiff(rgba, s); }},
    };
    for (const Run& run : kRuns) {
        CountingSink sink;
        double time = seconds([&] { (void)run.encode(sink); });
        report(run.name, sink.size(), time);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        auto image = load_image_file(argv[i]);
        if (!image) {
            std::fprintf(stderr, "%s: %s\n", argv[i], image.error().text.c_str());
            continue;
        }
        DecodedImage rgba = to_rgba8(*image);
        std::printf("%s (%ux%u)\n", argv[i], rgba.width, rgba.height);
        our_encoders(rgba);
        webp_effort(rgba);
        tiff_scheme(rgba);
        if (rgba.width >= 512 && rgba.height >= 512) {
            std::printf("%s, 512x512 tile\n", argv[i]);
            our_encoders(copy_region_rgba8(rgba, CropRect{0, 0, 512, 512}));
        }
    }
}
