#pragma once
// The images open in the window, as the page reaches them: the document.*
// operations (open, a quick look while opening, close, read one pixel) and
// the content-scheme routes that serve their tiles (as image files) and
// regions (as raw 8-bit RGBA). All the work happens on the documents' own
// threads, never on the UI thread and never behind a command.
//
//   GET /__vantilo/tile/<id>/<level>/<column>/<row>
//       the document's tile_size square tile of that level (kTileSize, or
//       kQuickLookTileSize for a quick look), cut short at the right and
//       bottom edges, as view::pack_tile makes it: an exact PNG (image/png)
//       for level 0 of a picture; for a reduced level or a quick look, a
//       JPEG (image/jpeg) where that is much smaller.
//   GET /__vantilo/region/<id>/<x>/<y>/<width>/<height>
//       the 8-bit RGBA samples of a rectangle of level 0, which must lie
//       inside the image: width x height x 4 bytes, rows tightly packed.
//
// Numbers are plain decimals (no sign, no leading zero, at most 2^32 - 1).
// A malformed path is answered 400, an unknown document, level or tile and a
// region outside the image 404, each with a short text saying why.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "imaging/region.h"
#include "shell/asset_table.h"
#include "shell/host.h"
#include "shell/operations.h"
#include "shell/work_queue.h"
#include "view/document_store.h"

namespace vantilo::shell {

inline constexpr std::string_view kTileRoute = "/__vantilo/tile/";
inline constexpr std::string_view kRegionRoute = "/__vantilo/region/";

struct TileRequest {
    std::string id;
    std::uint32_t level = 0;
    std::uint32_t column = 0;
    std::uint32_t row = 0;

    friend bool operator==(const TileRequest&, const TileRequest&) = default;
};

struct RegionRequest {
    std::string id;
    CropRect rect;

    friend bool operator==(const RegionRequest&, const RegionRequest&) = default;
};

using DocumentRequest = std::variant<TileRequest, RegionRequest>;

// True when `path` lies below one of the two routes (well formed or not).
bool is_document_route(std::string_view path);

// The request a path names. Fails with the text of the 400 answer when the
// path is below a route but malformed.
Result<DocumentRequest> parse_document_route(std::string_view path);

// The answer to one request: 200 with the bytes, or 404 with the reason.
// The bytes of a tile never change while its id exists, and ids are never
// reused, so the answer may be cached for good.
ServedFile answer_document_request(view::DocumentStore& store, const DocumentRequest& request);

// The answer to any path below the routes: answer_document_request, or 400.
ServedFile answer_document_route(view::DocumentStore& store, std::string_view path);

// The store, its operations and its routes.
class DocumentService {
public:
    // Queues a task to run on the UI thread (Host::post).
    using PostToUi = std::function<void(std::function<void()>)>;

    explicit DocumentService(PostToUi post, std::size_t capacity = view::DocumentStore::kDefaultCapacity);
    ~DocumentService();
    DocumentService(const DocumentService&) = delete;
    DocumentService& operator=(const DocumentService&) = delete;

    // Adds document.open, document.quick_look, document.close and
    // document.pixel. Their
    // arguments are read on the calling thread; the work goes to the
    // documents' threads and the reply comes back through `post`.
    void add_operations(OperationRouter& router);

    // Answers a path below the routes on a serving thread.
    void serve(std::string_view path, ServeResponder respond);

    // Drops the work not yet started and waits for the running work; later
    // calls are ignored. Idempotent.
    void stop();

    view::DocumentStore& store() { return m_store; }

private:
    void reply_later(const OperationReply& reply, Reply answer);

    PostToUi m_post;
    view::DocumentStore m_store;
    // Opening decodes a whole file and may take seconds: it has its thread,
    // and everything quick (tiles, pixels, closing) has two others.
    WorkQueue m_opening{1};
    // A quick look (a reduced JPEG decode) is made beside the opening.
    WorkQueue m_looking{1};
    WorkQueue m_serving{2};
};

}  // namespace vantilo::shell
