/*
 * Turns the list of written slices into the text that describes them: a checked file name, a JSON
 * document and a style sheet. Nothing is written to disk here; the caller builds the name first,
 * then passes the same frames to coordinates_json and coordinates_css. Both take their keys from
 * frame_keys, so an entry and its CSS rule come from the same key, which css_class_name then
 * adapts for CSS.
 */
#include "commands/slice/coordinates.h"

#include <filesystem>
#include <map>

#include "commands/slice/plan.h"
#include "common/messages.h"
#include "common/paths.h"

#ifndef VANTILO_APP_VERSION_TEXT
#define VANTILO_APP_VERSION_TEXT "0"
#endif

namespace vantilo::slice {
namespace {

constexpr std::string_view kAppName = "Vantilo";

Json point_size(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h) {
    Json json = Json::object();
    json["x"] = x;
    json["y"] = y;
    json["w"] = w;
    json["h"] = h;
    return json;
}

// Keeps the folder, so "icons/a.png" gives "icons/a" and equal file names in different subfolders
// stay apart.
std::string file_stem(std::string_view file) {
    std::filesystem::path path = path_from_utf8(file);
    return path_to_utf8(path.parent_path() / path.stem());
}

// The key of each frame: its name, unless another frame has it too.
std::vector<std::string> frame_keys(const std::vector<WrittenFrame>& frames) {
    // The map's keys are views into the frames' names, so the frames must outlive it. Every holder
    // of a shared name changes key, the first included: two frames "a" written as a.png and
    // a_1.png get "a" and "a_1".
    std::map<std::string_view, int> uses;
    for (const WrittenFrame& frame : frames)
        ++uses[frame.name];
    std::vector<std::string> keys;
    keys.reserve(frames.size());
    for (const WrittenFrame& frame : frames)
        keys.push_back(uses[frame.name] > 1 ? file_stem(frame.file) : frame.name);
    return keys;
}

std::string pixels(std::int64_t value) { return std::to_string(value) + "px"; }

}  // namespace

Result<std::string> coordinates_file_name(std::string_view name_template, std::string_view stem) {
    std::string name;
    constexpr std::string_view kToken = "{name}";
    // One pass over the template: an inserted stem is not scanned again, even if it contains
    // "{name}". "{name}_map" with stem "sheet" gives "sheet_map.json".
    for (std::size_t i = 0; i < name_template.size();) {
        if (name_template.substr(i, kToken.size()) == kToken) {
            name += stem;
            i += kToken.size();
        } else {
            name += name_template[i++];
        }
    }
    if (!name.ends_with(".json"))
        name += ".json";
    // Checked after the suffix is added, so an empty template shows up as ".json" and one ending
    // in a slash as "/.json".
    if (name == ".json" || name.ends_with("/.json") || !stays_inside_folder(name) || name.find('\0') != name.npos)
        return msg::coordinates_name_outside(name);
    return name;
}

Json coordinates_json(const std::vector<WrittenFrame>& frames, std::string_view image_name, std::uint32_t image_width,
                      std::uint32_t image_height) {
    std::vector<std::string> keys = frame_keys(frames);
    Json frames_json = Json::object();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const WrittenFrame& f = frames[i];
        // Offset of the written pixels from the drawn corner: drawn at x 10 and written from 13
        // gives 3.
        const std::int64_t inside_x = f.frame_x - std::int64_t(f.drawn.x);
        const std::int64_t inside_y = f.frame_y - std::int64_t(f.drawn.y);
        Json entry = Json::object();
        entry["file"] = f.file;
        entry["frame"] = point_size(f.frame_x, f.frame_y, f.width, f.height);
        entry["sourceRect"] = point_size(f.drawn.x, f.drawn.y, f.drawn.width, f.drawn.height);
        // Also true when the image's edge cut the slice short, since the written size then differs
        // from the drawn one.
        entry["trimmed"] = inside_x != 0 || inside_y != 0 || f.width != f.drawn.width || f.height != f.drawn.height;
        entry["spriteSourceSize"] = point_size(inside_x, inside_y, f.width, f.height);
        entry["sourceSize"] = Json{{"w", f.drawn.width}, {"h", f.drawn.height}};
        // Two frames can only share a key when they wrote the same file (the
        // overwrite strategy); the later one is what the file holds.
        frames_json[keys[i]] = std::move(entry);
    }
    Json meta = Json::object();
    meta["app"] = kAppName;
    meta["version"] = VANTILO_APP_VERSION_TEXT;
    meta["format"] = kCoordinatesFormat;
    meta["formatVersion"] = kCoordinatesFormatVersion;
    meta["image"] = image_name;
    meta["size"] = Json{{"w", image_width}, {"h", image_height}};
    Json json = Json::object();
    json["frames"] = std::move(frames_json);
    json["meta"] = std::move(meta);
    return json;
}

std::string css_class_name(std::string_view name) {
    std::string out;
    for (char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up are kept so that multi-byte UTF-8 characters stay whole; a space or a
        // dot becomes "_".
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == '-' || ch == '_' || byte >= 0x80;
        out += keep ? ch : '_';
    }
    // An identifier may not start with a digit, nor with "-" and a digit, nor be "-".
    if (out.empty() || (out[0] >= '0' && out[0] <= '9') ||
        (out[0] == '-' && (out.size() == 1 || (out[1] >= '0' && out[1] <= '9') || out[1] == '-')))
        out.insert(0, 1, '_');
    return out;
}

std::string coordinates_css(const std::vector<WrittenFrame>& frames, std::string_view image_name) {
    std::vector<std::string> keys = frame_keys(frames);
    std::string url;
    // The name stands inside a double-quoted url(), so a quote or backslash in it needs a
    // backslash before it.
    for (char ch : image_name) {
        if (ch == '"' || ch == '\\')
            url += '\\';
        url += ch;
    }
    std::string css;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const WrittenFrame& f = frames[i];
        // The offsets are negated because the background is moved, not the box: a frame at 64, 32
        // needs -64px -32px to bring its corner to the box's own.
        css += "." + css_class_name(keys[i]) + " { background: url(\"" + url + "\") " + pixels(-f.frame_x) + " " +
               pixels(-f.frame_y) + "; width: " + pixels(f.width) + "; height: " + pixels(f.height) + "; }\n";
    }
    return css;
}

}  // namespace vantilo::slice
