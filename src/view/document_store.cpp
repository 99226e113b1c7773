#include "view/document_store.h"

#include <algorithm>
#include <utility>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/parallel.h"
#include "common/platform.h"
#include "common/uuid.h"
#include "imaging/budget.h"
#include "imaging/convert.h"
#include "imaging/load.h"

namespace vantilo::view {
namespace {

// Pixels per parallel conversion task.
constexpr std::size_t kConvertChunk = std::size_t(1) << 16;

// to_rgba8, with the pixels shared out in chunks: the same per-pixel rule,
// so the same bytes.
DecodedImage converted_to_rgba8(const DecodedImage& image) {
    DecodedImage result = DecodedImage::for_overwrite(image.width, image.height, PixelLayout::Rgba8);
    const std::size_t pixels = std::size_t(image.width) * image.height;
    std::uint8_t* out = result.u8().data();
    run_parallel(pixels / kConvertChunk + (pixels % kConvertChunk != 0), [&](std::size_t chunk) {
        const std::size_t first = chunk * kConvertChunk;
        convert_pixels_to_rgba8(image, first, std::min(kConvertChunk, pixels - first), out + first * 4);
    });
    return result;
}

// Lets go of documents the store no longer keeps. When the store held the
// last reference, the memory is freed here and handed back to the system at
// once: levels below glibc's mmap threshold would otherwise stay in the heap
// until something else reuses them, and the window's memory use would not
// drop when an image is closed.
void release(std::vector<std::shared_ptr<const OpenDocument>> documents) {
    bool freed = false;
    for (auto& document : documents) {
        freed = freed || document.use_count() == 1;
        document.reset();
    }
    if (freed)
        platform::return_free_memory();
}

}  // namespace

const char* layout_short_name(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Grey8: return "grey8";
    case PixelLayout::GreyAlpha8: return "greya8";
    case PixelLayout::Rgb8: return "rgb8";
    case PixelLayout::Rgba8: return "rgba8";
    case PixelLayout::Grey16: return "grey16";
    case PixelLayout::GreyAlpha16: return "greya16";
    case PixelLayout::Rgb16: return "rgb16";
    case PixelLayout::Rgba16: return "rgba16";
    case PixelLayout::RgbF32: return "rgbf32";
    case PixelLayout::RgbaF32: return "rgbaf32";
    }
    return "unknown";
}

Result<Document> Document::build(DecodedImage decoded, std::uint32_t tile_size,
                                 std::optional<PixelLayout> file_layout) {
    Document document;
    document.m_source_layout =
        decoded.layout == PixelLayout::Rgba8 ? file_layout.value_or(decoded.layout) : decoded.layout;
    document.m_tile_size = tile_size;
    document.m_sizes = view::level_sizes(decoded.width, decoded.height, tile_size);
    if (decoded.layout == PixelLayout::Rgba8) {
        document.m_base = std::make_shared<const DecodedImage>(std::move(decoded));
    } else {
        // A grey source grows fourfold in 8-bit RGBA; the load step only
        // measured the decoded layout.
        if (auto fits = check_pixel_budget(decoded.width, decoded.height, PixelLayout::Rgba8); !fits)
            return Unexpected(fits.error());
        document.m_base = std::make_shared<const DecodedImage>(converted_to_rgba8(decoded));
        if (sample_type(decoded.layout) != SampleType::U8)
            document.m_source = std::move(decoded);
    }
    document.m_reduced = std::make_unique<Reduced>();
    document.m_reduced->held.resize(document.m_sizes.size());
    return document;
}

std::shared_ptr<const DecodedImage> Document::level(std::size_t index) const {
    if (index == 0)
        return m_base;
    // One level is made at a time; a tile of level 0 meanwhile needs no lock.
    std::lock_guard lock(m_reduced->mutex);
    auto& held = m_reduced->held;
    if (held[index])
        return held[index];
    std::size_t from = index - 1;
    while (from > 0 && !held[from])
        --from;
    std::shared_ptr<const DecodedImage> made = from == 0 ? m_base : held[from];
    bool let_go = false;
    for (std::size_t next = from + 1; next <= index; ++next) {
        made = std::make_shared<const DecodedImage>(reduce_by_half(*made));
        if (next >= kFirstLevelHeld)
            held[next] = made;
        else
            let_go = true;
    }
    // The large levels made only as steps: hand their memory back now rather
    // than when something else happens to reuse it.
    if (let_go)
        platform::return_free_memory();
    return made;
}

LevelArea Document::area(std::size_t index, const CropRect& rect) const {
    if (index == 0 || index >= kFirstLevelHeld)
        return LevelArea{level(index), rect};
    // A level too large to hold: the rectangle is made from the matching
    // part of level 0, one halving at a time, as the whole level would be.
    std::vector<CropRect> regions(index + 1);
    regions[index] = rect;
    for (std::size_t below = index; below-- > 0;)
        regions[below] = region_below(m_sizes[below], regions[below + 1]);
    DecodedImage made = reduce_region_by_half(*m_base, regions[0]);
    for (std::size_t next = 2; next <= index; ++next)
        made = reduce_by_half(made);
    if (made.width != rect.width || made.height != rect.height)
        fatal("Document::area: the rectangle is not inside its level");
    return LevelArea{std::make_shared<const DecodedImage>(std::move(made)), CropRect{0, 0, rect.width, rect.height}};
}

std::size_t Document::level_bytes() const {
    std::size_t bytes = m_base->u8().size();
    std::lock_guard lock(m_reduced->mutex);
    for (const auto& level : m_reduced->held)
        if (level)
            bytes += level->u8().size();
    return bytes;
}

Result<PixelReadout> Document::pixel(std::uint32_t x, std::uint32_t y) const {
    if (x >= width() || y >= height())
        return msg::pixel_outside(x, y, width(), height());
    PixelReadout readout{m_source_layout, {}};
    const std::size_t index = std::size_t(y) * width() + x;
    if (m_source) {
        const unsigned channels = channel_count(m_source_layout);
        const std::size_t first = index * channels;
        for (unsigned c = 0; c < channels; ++c) {
            if (sample_type(m_source_layout) == SampleType::U16)
                readout.values.push_back(m_source->u16()[first + c]);
            else
                readout.values.push_back(m_source->f32()[first + c]);
        }
        return readout;
    }
    // Level 0 holds an 8-bit source's samples unchanged: grey in red (and
    // green and blue), alpha in alpha.
    const std::uint8_t* rgba = m_base->u8().data() + index * 4;
    switch (m_source_layout) {
    case PixelLayout::Grey8: readout.values = {double(rgba[0])}; break;
    case PixelLayout::GreyAlpha8: readout.values = {double(rgba[0]), double(rgba[3])}; break;
    case PixelLayout::Rgb8: readout.values = {double(rgba[0]), double(rgba[1]), double(rgba[2])}; break;
    default: readout.values = {double(rgba[0]), double(rgba[1]), double(rgba[2]), double(rgba[3])}; break;
    }
    return readout;
}

DocumentStore::DocumentStore(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

Result<std::shared_ptr<const OpenDocument>> DocumentStore::open(const std::string& path) {
    auto loaded = load_image_for_view(path);
    if (!loaded)
        return Unexpected(loaded.error());
    auto file = open_image(path);
    if (!file)
        return Unexpected(file.error());
    return add(std::move(loaded->image), std::move(file).value(), loaded->layout);
}

Result<std::shared_ptr<const OpenDocument>> DocumentStore::add(DecodedImage decoded, ImageMetadata file,
                                                               std::optional<PixelLayout> file_layout) {
    auto id = new_uuid_v4();
    if (!id)
        return msg::document_id(id.error().text);
    // The header's size and the decoded one agree for every decoder; the
    // decoded one is what the levels are made of.
    file.width = decoded.width;
    file.height = decoded.height;
    auto document = Document::build(std::move(decoded), kTileSize, file_layout);
    if (!document)
        return Unexpected(document.error());
    return keep(std::move(id).value(), std::move(file), std::move(document).value(), false);
}

Result<std::shared_ptr<const OpenDocument>> DocumentStore::open_quick_look(const std::string& path,
                                                                           std::uint32_t fit_width,
                                                                           std::uint32_t fit_height) {
    auto look = load_quick_look(path, fit_width, fit_height);
    if (!look)
        return Unexpected(look.error());
    if (!*look)
        return std::shared_ptr<const OpenDocument>();
    auto id = new_uuid_v4();
    if (!id)
        return msg::document_id(id.error().text);
    ImageMetadata file;
    file.path = path;
    file.width = (*look)->width;
    file.height = (*look)->height;
    auto document = Document::build(std::move((*look)->image), kQuickLookTileSize);
    if (!document)
        return Unexpected(document.error());
    return keep(std::move(id).value(), std::move(file), std::move(document).value(), true);
}

Result<std::shared_ptr<const OpenDocument>> DocumentStore::keep(std::string id, ImageMetadata file, Document document,
                                                                bool quick_look) {
    auto entry = std::make_shared<const OpenDocument>(
        OpenDocument{std::move(id), std::move(file), std::move(document), quick_look});
    // Closed documents are let go of after the lock: freeing hundreds of
    // megabytes must not hold up the tiles of the others.
    std::vector<std::shared_ptr<const OpenDocument>> closed;
    {
        std::lock_guard lock(m_mutex);
        m_documents.push_front(entry);
        // Quick looks are counted apart: one must never push out a picture
        // the window still shows.
        std::size_t kept[2] = {0, 0};
        const std::size_t limit[2] = {m_capacity, kMaxQuickLooks};
        for (auto it = m_documents.begin(); it != m_documents.end();) {
            const std::size_t kind = (*it)->quick_look ? 1 : 0;
            if (++kept[kind] <= limit[kind]) {
                ++it;
                continue;
            }
            closed.push_back(std::move(*it));
            it = m_documents.erase(it);
        }
    }
    release(std::move(closed));
    return entry;
}

std::shared_ptr<const OpenDocument> DocumentStore::find(std::string_view id) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_documents.begin(); it != m_documents.end(); ++it) {
        if ((*it)->id == id) {
            m_documents.splice(m_documents.begin(), m_documents, it);
            return m_documents.front();
        }
    }
    return nullptr;
}

bool DocumentStore::close(std::string_view id) {
    std::vector<std::shared_ptr<const OpenDocument>> closed;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_documents.begin(), m_documents.end(),
                               [&](const auto& document) { return document->id == id; });
        if (it == m_documents.end())
            return false;
        closed.push_back(std::move(*it));
        m_documents.erase(it);
    }
    release(std::move(closed));
    return true;
}

std::vector<std::string> DocumentStore::ids() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& document : m_documents)
        ids.push_back(document->id);
    return ids;
}

}  // namespace vantilo::view
