// GIF through giflib: the first frame only, composed on the logical screen.
// Records are read one by one (never DGifSlurp, which would decode every
// frame of an animation into memory).

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/decoders.h"
#include "common/messages.h"

namespace vantilo::codecs::gif {
namespace {

// The most extension records (comments, application data, graphic controls)
// read before the first image. Real files have a handful; a file made of
// nothing else would otherwise be walked to its end, block by block.
constexpr int kMaxExtensionsBeforeImage = 1000;

struct GifInput {
    ByteSource* source = nullptr;
    std::uint64_t offset = 0;
    std::string read_error;  // the operating system's words, when a read failed
    bool ended = false;      // a read stopped short at the end of the data
};

int on_read(GifFileType* gif, GifByteType* out, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    if (length <= 0)
        return 0;
    auto got = input->source->read_at(input->offset, out, std::size_t(length));
    if (!got) {
        input->read_error = got.error().cause;
        return 0;
    }
    input->offset += *got;
    if (*got < std::size_t(length))
        input->ended = true;
    return int(*got);
}

std::string error_text(const GifInput& input, int code) {
    if (!input.read_error.empty())
        return input.read_error;
    // giflib words a short read as a failure to read the file; the file was
    // read, it is only shorter than its own structure says.
    if (code == D_GIF_ERR_READ_FAILED && input.ended)
        return "unexpected end of file";
    const char* text = GifErrorString(code);
    return text != nullptr ? std::string(text) : "GIF error " + std::to_string(code);
}

struct CloseGif {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, CloseGif>;

CodecResult<GifHandle> open(GifInput& input) {
    int error = 0;
    GifHandle gif(DGifOpen(&input, on_read, &error));
    if (!gif)
        return codec_error(error_text(input, error));
    return gif;
}

// Row order of an interlaced frame: four passes, starting at rows 0, 4, 2, 1
// and stepping by 8, 8, 4, 2.
std::vector<std::uint32_t> row_order(std::uint32_t height, bool interlaced) {
    std::vector<std::uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass])
            order.push_back(y);
    return order;
}

}  // namespace

CodecResult<ImageSize> read_size(ByteSource& source) {
    GifInput input{&source, 0, {}, false};
    auto gif = open(input);
    if (!gif)
        return Unexpected(gif.error());
    return ImageSize{std::uint32_t((*gif)->SWidth), std::uint32_t((*gif)->SHeight)};
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    MemorySource source(file);
    GifInput input{&source, 0, {}, false};
    auto opened = open(input);
    if (!opened)
        return Unexpected(opened.error());
    GifFileType* gif = opened->get();
    std::uint32_t width = std::uint32_t(gif->SWidth);
    std::uint32_t height = std::uint32_t(gif->SHeight);
    if (auto budget = check_budget(width, height, PixelLayout::Rgba8, max_bytes); !budget)
        return Unexpected(budget.error());

    int transparent_index = NO_TRANSPARENT_COLOR;
    int extensions = 0;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK)
            return codec_error(error_text(input, gif->Error));
        if (record == TERMINATE_RECORD_TYPE)
            return codec_error("the file holds no image");
        if (record == EXTENSION_RECORD_TYPE) {
            if (++extensions > kMaxExtensionsBeforeImage)
                return codec_error(msg::cause_gif_too_many_extensions(kMaxExtensionsBeforeImage));
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK)
                return codec_error(error_text(input, gif->Error));
            // A graphic control block before the first image says which
            // palette index is transparent in it.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock control{};
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent_index = control.TransparentColor;
            }
            while (block != nullptr)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                    return codec_error(error_text(input, gif->Error));
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE)
            break;
    }

    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return codec_error(error_text(input, gif->Error));
    // DGifGetImageDesc also appends to SavedImages; the frame is described by gif->Image.
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr)
        return codec_error("the image has no colour table");
    if (frame.Width <= 0 || frame.Height <= 0)
        return codec_error("the first frame has no pixels");
    // The frame's size is its own, up to 65535 x 65535 whatever the screen;
    // its rows are decoded even where they fall off the screen, so the frame
    // gets the same budget as the image (at one index byte per pixel).
    if (auto budget =
            check_budget(std::uint32_t(frame.Width), std::uint32_t(frame.Height), PixelLayout::Grey8, max_bytes);
        !budget)
        return Unexpected(budget.error());

    std::uint32_t frame_width = std::uint32_t(frame.Width);
    std::uint32_t frame_height = std::uint32_t(frame.Height);
    std::uint32_t left = std::uint32_t(frame.Left);
    std::uint32_t top = std::uint32_t(frame.Top);
    // The screen starts fully transparent; the frame covers what it covers,
    // and whatever lies outside the screen is dropped.
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgba8);
    std::vector<GifPixelType> line(frame_width);
    // Rows below the screen are never shown: decoding stops after the last
    // visible one in file order.
    std::vector<std::uint32_t> order = row_order(frame_height, frame.Interlace);
    std::uint32_t visible_rows = top < height ? height - top : 0;
    while (!order.empty() && order.back() >= visible_rows)
        order.pop_back();
    for (std::uint32_t y : order) {
        if (DGifGetLine(gif, line.data(), int(frame_width)) != GIF_OK)
            return codec_error(error_text(input, gif->Error));
        std::uint32_t screen_y = top + y;
        if (screen_y >= height || left >= width)
            continue;
        std::uint32_t visible = std::min(frame_width, width - left);
        std::uint8_t* out = image.u8().data() + (std::size_t(screen_y) * width + left) * 4;
        for (std::uint32_t x = 0; x < visible; ++x, out += 4) {
            int index = line[x];
            // An index beyond the colour table is left transparent, like the
            // transparent index itself.
            if (index == transparent_index || index >= colours->ColorCount)
                continue;
            const GifColorType& colour = colours->Colors[index];
            out[0] = colour.Red;
            out[1] = colour.Green;
            out[2] = colour.Blue;
            out[3] = 255;
        }
    }
    return image;
}

}  // namespace vantilo::codecs::gif
