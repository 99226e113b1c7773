#pragma once
// The images open in the window. Each is decoded once, by the same load step
// as every command, and kept with its reduced levels while it is open, so
// that the window can fetch any part of it at any zoom without decoding the
// file again.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/image_info_commands.h"
#include "common/result.h"
#include "imaging/image.h"
#include "view/pyramid.h"

namespace vantilo::view {

// A short name of a layout for the page: "grey8", "greya8", "rgb8", "rgba8",
// "grey16", "greya16", "rgb16", "rgba16", "rgbf32", "rgbaf32".
const char* layout_short_name(PixelLayout layout);

// The samples of one pixel as the decoder stored them: 0-255 for 8-bit
// layouts, 0-65535 for 16-bit ones, the float itself for float ones (every
// one of them exact in a double).
struct PixelReadout {
    PixelLayout layout = PixelLayout::Rgba8;
    std::vector<double> values;
};

// A rectangle of one level: the pixels of `rect` of `image`.
struct LevelArea {
    std::shared_ptr<const DecodedImage> image;
    CropRect rect;
};

// One decoded image and its levels. Its pixels never change once built, so
// any number of threads may read it at once. Level 0 is made when the
// document is; the others when first asked for, each from the one above it.
class Document {
public:
    // The first level held once made. Levels 1 and 2, a quarter and a
    // sixteenth of the picture's size, are never held: with them a large
    // picture would take a third more memory again, while a tile of either
    // is made from level 0 in about a millisecond.
    static constexpr std::size_t kFirstLevelHeld = 3;

    // Level 0 is the image in 8-bit RGBA by the program's own conversion (the
    // pixels crop and slices use); an 8-bit RGBA image becomes level 0 without
    // a copy. Fails with "图片尺寸过大: {}" when the 8-bit RGBA copy of another
    // layout would not fit the pixel budget. `tile_size` is the side of the
    // tiles the window fetches the levels in.
    // `file_layout` is the layout the file decodes to when `decoded` is
    // already its 8-bit RGBA form (load_image_for_view).
    static Result<Document> build(DecodedImage decoded, std::uint32_t tile_size = kTileSize,
                                  std::optional<PixelLayout> file_layout = std::nullopt);

    std::uint32_t width() const { return m_sizes.front().width; }
    std::uint32_t height() const { return m_sizes.front().height; }
    std::uint32_t tile_size() const { return m_tile_size; }
    // The layout the file decoded to, before the 8-bit RGBA conversion.
    PixelLayout source_layout() const { return m_source_layout; }

    std::span<const LevelSize> level_sizes() const { return m_sizes; }
    // Level `index` in 8-bit RGBA, made now when it is not held (from the
    // nearest held level above it); the caller keeps the index below the
    // number of levels. Levels 1 and 2 are made afresh at every call.
    std::shared_ptr<const DecodedImage> level(std::size_t index) const;

    // The pixels of `rect` of level `index`, for a tile: the held level
    // itself, or for levels 1 and 2 the rectangle alone, made now from level
    // 0, with the same samples as the whole level has there. The caller keeps
    // the index below the number of levels and `rect` inside its level.
    LevelArea area(std::size_t index, const CropRect& rect) const;

    // Bytes of the 8-bit RGBA levels held now, level 0 included.
    std::size_t level_bytes() const;

    // The stored samples of pixel (x, y). Fails with "pixel (x, y) is outside
    // the W × H image".
    Result<PixelReadout> pixel(std::uint32_t x, std::uint32_t y) const;

private:
    // The levels below 0, behind a lock: made on the serving threads.
    struct Reduced {
        std::mutex mutex;
        // One slot a level, null until made; those below kFirstLevelHeld unused.
        std::vector<std::shared_ptr<const DecodedImage>> held;
    };

    Document() = default;

    PixelLayout m_source_layout = PixelLayout::Rgba8;
    std::uint32_t m_tile_size = kTileSize;
    std::shared_ptr<const DecodedImage> m_base;
    std::vector<LevelSize> m_sizes;
    std::unique_ptr<Reduced> m_reduced;
    // Kept only for 16-bit and float sources: 8-bit ones are recovered
    // exactly from level 0, which holds their samples unchanged.
    std::optional<DecodedImage> m_source;
};

// A document as the store keeps it: its id and what open_image says of the
// file (path, name, format, size on disk). A quick look is a reduced decode
// shown until the whole one is in: its own id, its own (smaller) levels, and
// the size of the picture it stands for in `file`.
struct OpenDocument {
    std::string id;
    ImageMetadata file;
    Document document;
    bool quick_look = false;
};

// The documents open at one time, by id. Every member is safe to call from
// any thread. A document is handed out shared: one being read (a tile being
// copied) outlives a close that happens meanwhile.
class DocumentStore {
public:
    static constexpr std::size_t kDefaultCapacity = 4;
    // Quick looks kept at once, apart from the capacity.
    static constexpr std::size_t kMaxQuickLooks = 2;

    explicit DocumentStore(std::size_t capacity = kDefaultCapacity);

    // Loads the file with load_image_file, makes its level 0, names it with a
    // new random id and keeps it as the most recently used document; when
    // more than `capacity` are then open, the least recently used is closed.
    // Fails with the load step's own text ("无法打开文件: {}", "图片解码失败:
    // {}", ...), then with open_image's text or the budget's.
    Result<std::shared_ptr<const OpenDocument>> open(const std::string& path);

    // Keeps an already decoded image as a new document (what open does after
    // the load step); `file_layout` as for Document::build.
    Result<std::shared_ptr<const OpenDocument>> add(DecodedImage decoded, ImageMetadata file,
                                                    std::optional<PixelLayout> file_layout = std::nullopt);

    // A quick look at the file (load_quick_look) for an area of fit_width x
    // fit_height screen pixels, kept as a new document with kQuickLookTileSize
    // tiles; null when the file has none. Fails with the load step's texts.
    Result<std::shared_ptr<const OpenDocument>> open_quick_look(const std::string& path, std::uint32_t fit_width,
                                                                std::uint32_t fit_height);

    // The document with this id, now the most recently used; null when no
    // open document has it.
    std::shared_ptr<const OpenDocument> find(std::string_view id);

    // Forgets the document; false when no open document has this id. Its
    // memory goes when the last reader lets go of it.
    bool close(std::string_view id);

    // The ids of the open documents, the most recently used first.
    std::vector<std::string> ids() const;

private:
    Result<std::shared_ptr<const OpenDocument>> keep(std::string id, ImageMetadata file, Document document,
                                                     bool quick_look);

    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    // The most recently used first; a handful of entries, searched in order.
    std::list<std::shared_ptr<const OpenDocument>> m_documents;
};

}  // namespace vantilo::view
