#include "shell/document_service.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/args.h"
#include "common/messages.h"
#include "common/platform.h"
#include "imaging/output_format.h"

namespace vantilo::shell {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// A tile's bytes are fixed for the life of its id, and ids are random and
// never reused: the web view may keep them as long as it likes.
constexpr std::string_view kForever = "max-age=31536000, immutable";
// Ids are ours (version-4 UUIDs); anything far from one is not looked up.
constexpr std::size_t kMaxIdLength = 64;

ServedFile text_answer(int status, std::string text) {
    return ServedFile{status, std::string(kPlainText), std::move(text), {}};
}

ServedFile bytes_answer(std::string bytes, std::string_view content_type = "application/octet-stream") {
    return ServedFile{200, std::string(content_type), std::move(bytes), {{"Cache-Control", std::string(kForever)}}};
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::vector<std::string_view> split_segments(std::string_view rest) {
    std::vector<std::string_view> segments;
    for (;;) {
        auto slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            return segments;
        rest.remove_prefix(slash + 1);
    }
}

bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdLength)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return true;
}

// A plain decimal: digits only, no sign, no leading zero (one URL per tile,
// so that the web view's cache never holds the same bytes twice), and no
// more than a 32-bit integer holds.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return std::uint32_t(value);
}

struct NumberField {
    const char* name;
    std::uint32_t* out;
};

Result<void> read_fields(std::string_view usage, std::string_view rest, std::string& id,
                         std::initializer_list<NumberField> fields) {
    auto segments = split_segments(rest);
    if (segments.size() != fields.size() + 1)
        return Unexpected(Failure{msg::route_malformed(usage)});
    if (!valid_id(segments[0]))
        return Unexpected(Failure{msg::route_malformed_id(segments[0])});
    id = std::string(segments[0]);
    std::size_t index = 1;
    for (const NumberField& field : fields) {
        auto value = parse_number(segments[index]);
        if (!value)
            return Unexpected(Failure{msg::route_malformed_number(field.name, segments[index])});
        *field.out = *value;
        ++index;
    }
    return {};
}

ServedFile answer_tile(const view::OpenDocument& open, const TileRequest& request) {
    const auto sizes = open.document.level_sizes();
    if (request.level >= sizes.size())
        return text_answer(404, msg::document_no_level(open.id, request.level, sizes.size()));
    const view::LevelSize level = sizes[request.level];
    const std::uint32_t tile_size = open.document.tile_size();
    auto rect = view::tile_rect(level, request.column, request.row, tile_size);
    if (!rect)
        return text_answer(
            404, msg::document_no_tile(request.level, request.column, request.row, view::tile_columns(level, tile_size),
                                       view::tile_rows(level, tile_size)));
    // Level 0 of a picture is what 100 % shows, sample for sample; the
    // reduced levels and a quick look are only ever seen scaled.
    const auto fidelity =
        request.level == 0 && !open.quick_look ? view::TileFidelity::Exact : view::TileFidelity::Reduced;
    const view::LevelArea area = open.document.area(request.level, *rect);
    view::PackedTile tile = view::pack_tile(*area.image, area.rect, fidelity);
    return bytes_answer(std::move(tile.bytes), tile.kind == view::PackedTile::Kind::Jpeg ? "image/jpeg" : "image/png");
}

ServedFile answer_region(const view::OpenDocument& open, const RegionRequest& request) {
    const auto base = open.document.level(0);
    const DecodedImage& level0 = *base;
    if (!region_inside(level0, request.rect))
        return text_answer(404, msg::document_region_outside(request.rect.x, request.rect.y, request.rect.width,
                                                             request.rect.height, level0.width, level0.height));
    return bytes_answer(view::copy_rect_bytes(level0, request.rect));
}

Json levels_json(const view::Document& document) {
    Json levels = Json::array();
    for (const view::LevelSize& level : document.level_sizes())
        levels.push_back(Json{{"width", level.width}, {"height", level.height}});
    return levels;
}

Json open_reply(const view::OpenDocument& open) {
    const view::Document& document = open.document;
    Json levels = levels_json(document);
    // The file's fields are open_image's own, under its own names.
    Json reply = Json::object();
    reply["id"] = open.id;
    reply["path"] = open.file.path;
    reply["fileName"] = open.file.file_name;
    reply["width"] = document.width();
    reply["height"] = document.height();
    reply["format"] = output_format_name(open.file.format);
    reply["fileSize"] = open.file.file_size;
    reply["tileSize"] = view::kTileSize;
    reply["levels"] = std::move(levels);
    reply["layout"] = view::layout_short_name(document.source_layout());
    reply["channels"] = channel_count(document.source_layout());
    return reply;
}

// A quick look: the size of the picture it stands for, and its own levels
// (level 0 is the reduced decode) and tiles.
Json quick_look_reply(const view::OpenDocument& look) {
    return Json{{"id", look.id},
                {"width", look.file.width},
                {"height", look.file.height},
                {"tileSize", look.document.tile_size()},
                {"levels", levels_json(look.document)}};
}

Json pixel_reply(std::uint32_t x, std::uint32_t y, const view::PixelReadout& readout) {
    Json values = Json::array();
    // Integers stay integers on the wire; a float sample is sent as the
    // number it is (NaN and infinities have no JSON form and become null).
    const bool integers = sample_type(readout.layout) != SampleType::F32;
    for (double value : readout.values) {
        if (integers)
            values.push_back(std::uint32_t(value));
        else
            values.push_back(value);
    }
    return Json{{"x", x}, {"y", y}, {"layout", view::layout_short_name(readout.layout)}, {"values", std::move(values)}};
}

}  // namespace

bool is_document_route(std::string_view path) {
    return starts_with(path, kTileRoute) || starts_with(path, kRegionRoute);
}

Result<DocumentRequest> parse_document_route(std::string_view path) {
    if (starts_with(path, kTileRoute)) {
        TileRequest request;
        auto read =
            read_fields("/__vantilo/tile/<id>/<level>/<column>/<row>", path.substr(kTileRoute.size()), request.id,
                        {{"level", &request.level}, {"column", &request.column}, {"row", &request.row}});
        if (!read)
            return Unexpected(read.error());
        return DocumentRequest(std::move(request));
    }
    if (starts_with(path, kRegionRoute)) {
        RegionRequest request;
        CropRect& rect = request.rect;
        auto read =
            read_fields("/__vantilo/region/<id>/<x>/<y>/<width>/<height>", path.substr(kRegionRoute.size()), request.id,
                        {{"x", &rect.x}, {"y", &rect.y}, {"width", &rect.width}, {"height", &rect.height}});
        if (!read)
            return Unexpected(read.error());
        if (rect.width == 0 || rect.height == 0)
            return Unexpected(Failure{"malformed region: width and height must be at least 1"});
        return DocumentRequest(std::move(request));
    }
    return Unexpected(Failure{"malformed path: not a document route"});
}

ServedFile answer_document_request(view::DocumentStore& store, const DocumentRequest& request) {
    const std::string& id = std::visit([](const auto& r) -> const std::string& { return r.id; }, request);
    auto open = store.find(id);
    if (!open)
        return text_answer(404, msg::document_unknown(id).error().text);
    if (const auto* tile = std::get_if<TileRequest>(&request))
        return answer_tile(*open, *tile);
    return answer_region(*open, std::get<RegionRequest>(request));
}

ServedFile answer_document_route(view::DocumentStore& store, std::string_view path) {
    auto request = parse_document_route(path);
    if (!request)
        return text_answer(400, request.error().text);
    return answer_document_request(store, *request);
}

DocumentService::DocumentService(PostToUi post, std::size_t capacity) : m_post(std::move(post)), m_store(capacity) {}

DocumentService::~DocumentService() { stop(); }

void DocumentService::stop() {
    m_looking.stop();
    m_opening.stop();
    m_serving.stop();
}

void DocumentService::reply_later(const OperationReply& reply, Reply answer) {
    m_post([reply, answer = std::move(answer)] { reply(answer); });
}

void DocumentService::serve(std::string_view path, ServeResponder respond) {
    m_serving.submit([this, path = std::string(path), respond = std::move(respond)] {
        respond(answer_document_route(m_store, path));
    });
}

void DocumentService::add_operations(OperationRouter& router) {
    router.add("document.open", [this](const Json& args, OperationReply reply) {
        std::string path;
        if (!read_args("document.open", args, reply, [&](wire::ArgReader& reader) { reader.required("path", path); }))
            return;
        m_opening.submit([this, path = std::move(path), reply = std::move(reply)] {
            // The decode may take a second; the threads that move tiles and
            // draw the window (a quick look's, or the picture still shown)
            // go first.
            platform::lower_thread_priority();
            auto open = m_store.open(path);
            reply_later(reply, open ? Reply::result(open_reply(**open)) : Reply::failure(open.error().text));
            // The decode's own buffers (the file's bytes, rows, the
            // libraries' state) are freed by now; without this their pages
            // stay with the process for as long as the picture is open.
            platform::return_free_memory();
        });
    });
    router.add("document.quick_look", [this](const Json& args, OperationReply reply) {
        std::string path;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!read_args("document.quick_look", args, reply, [&](wire::ArgReader& reader) {
                reader.required("path", path);
                reader.required("width", width);
                reader.required("height", height);
            }))
            return;
        // Its own thread: it runs beside the whole decode, not after it.
        m_looking.submit([this, path = std::move(path), width, height, reply = std::move(reply)] {
            auto look = m_store.open_quick_look(path, width, height);
            if (!look)
                reply_later(reply, Reply::failure(look.error().text));
            else
                reply_later(reply, Reply::result(*look ? quick_look_reply(**look) : Json(nullptr)));
        });
    });
    router.add("document.close", [this](const Json& args, OperationReply reply) {
        std::string id;
        if (!read_args("document.close", args, reply, [&](wire::ArgReader& reader) { reader.required("id", id); }))
            return;
        // Freeing a large document takes a moment too; not on the UI thread.
        m_serving.submit([this, id = std::move(id), reply = std::move(reply)] {
            if (m_store.close(id))
                reply_later(reply, Reply::result(Json(nullptr)));
            else
                reply_later(reply, Reply::failure(msg::document_unknown(id).error().text));
        });
    });
    router.add("document.pixel", [this](const Json& args, OperationReply reply) {
        std::string id;
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        if (!read_args("document.pixel", args, reply, [&](wire::ArgReader& reader) {
                // Each read after a failure does nothing; the first failure is answered.
                reader.required("id", id);
                reader.required("x", x);
                reader.required("y", y);
            }))
            return;
        m_serving.submit([this, id = std::move(id), x, y, reply = std::move(reply)] {
            auto open = m_store.find(id);
            if (!open) {
                reply_later(reply, Reply::failure(msg::document_unknown(id).error().text));
                return;
            }
            auto readout = open->document.pixel(x, y);
            reply_later(reply,
                        readout ? Reply::result(pixel_reply(x, y, *readout)) : Reply::failure(readout.error().text));
        });
    });
}

}  // namespace vantilo::shell
