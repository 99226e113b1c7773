/*
 * Answers the page's path questions and reports the data folders, replying within the call that
 * asked. The path operations share one shape: handler() reads the arguments into a small struct,
 * replies with a failure if that goes wrong, and otherwise passes the struct to a body that
 * returns the JSON answer. Joining, resolving and normalizing end in tidy(), which folds "." and
 * ".." away; dirname and basename only strip trailing separators. The path operations keep no
 * state between calls, and path.resolve alone depends on the process, through its working folder.
 */
#include "shell/path_operations.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/args.h"

namespace vantilo::shell {

namespace fs = std::filesystem;

namespace {

// lexically_normal keeps a trailing separator ("a/b/" stays "a/b/"); the page
// gets paths without one, except the root itself.
std::string tidy(const fs::path& path) {
    // The folding is textual: "a/b/../c/" becomes "a/c/" here and "a/c" after the loop, even if b
    // is a symbolic link to somewhere else.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    // An empty path stays empty through lexically_normal, so joining no parts answers ".".
    return text.empty() ? "." : text;
}

// Runs `body` on the arguments read by `read`, answering an argument failure
// with the bridge's text.
template <class Args, class Read, class Body>
OperationHandler handler(std::string name, Read read, Body body) {
    // Captured by value, since the handler runs after the registering call has returned.
    return [name, read, body](const Json& args, OperationReply reply) {
        wire::ArgReader reader(name, args);
        Args values;
        // Either sign of failure ends the call here, so a body never sees a missing required
        // argument.
        if (!read(reader, values) || !reader.ok()) {
            reply(Reply::failure(reader.failure()));
            return;
        }
        reply(Reply::result(body(values)));
    };
}

struct PathsArgs {
    std::vector<std::string> paths;
};
struct PathArgs {
    std::string path;
};
struct BasenameArgs {
    std::string path;
    // Absent when the page names no suffix to strip; an empty text has the same effect.
    std::optional<std::string> ext;
};

auto read_paths = [](wire::ArgReader& reader, PathsArgs& out) { return reader.required("paths", out.paths); };
auto read_path = [](wire::ArgReader& reader, PathArgs& out) { return reader.required("path", out.path); };

}  // namespace

void add_path_operations(OperationRouter& router) {
    router.add("path.join", handler<PathsArgs>("path.join", read_paths, [](const PathsArgs& args) {
                   fs::path joined;
                   // An absolute part discards everything before it: "a", "/b" gives "/b".
                   for (const auto& part : args.paths)
                       joined /= part;
                   return Json(tidy(joined));
               }));
    router.add("path.resolve", handler<PathsArgs>("path.resolve", read_paths, [](const PathsArgs& args) {
                   std::error_code ignored;
                   // This overload reports failure through the code instead of throwing. It then
                   // returns an empty path, and relative parts give a relative answer.
                   fs::path resolved = fs::current_path(ignored);
                   for (const auto& part : args.paths)
                       resolved /= part;
                   return Json(tidy(resolved));
               }));
    router.add("path.normalize", handler<PathArgs>("path.normalize", read_path,
                                                   [](const PathArgs& args) { return Json(tidy(args.path)); }));
    router.add("path.dirname", handler<PathArgs>("path.dirname", read_path, [](const PathArgs& args) {
                   std::string text = args.path;
                   // With the separator left on, the parent of "/a/b/" would come out as "/a/b"
                   // instead of "/a".
                   while (text.size() > 1 && text.back() == '/')
                       text.pop_back();
                   fs::path parent = fs::path(text).parent_path();
                   // A bare name such as "b.txt" has an empty parent, which is answered as ".".
                   return Json(parent.empty() ? std::string(".") : parent.string());
               }));
    router.add("path.basename",
               handler<BasenameArgs>(
                   "path.basename",
                   [](wire::ArgReader& reader, BasenameArgs& out) {
                       return reader.required("path", out.path) && reader.optional("ext", out.ext);
                   },
                   [](const BasenameArgs& args) {
                       std::string text = args.path;
                       // filename() is empty after a trailing separator, so "/a/b.txt/" must first
                       // become "/a/b.txt".
                       while (text.size() > 1 && text.back() == '/')
                           text.pop_back();
                       std::string name = fs::path(text).filename().string();
                       // The suffix is compared exactly, dot included, and must be shorter than
                       // the name: "b.txt" with ".txt" gives "b", while a file called ".txt" keeps
                       // its whole name.
                       if (args.ext && !args.ext->empty() && name.size() > args.ext->size() &&
                           name.compare(name.size() - args.ext->size(), args.ext->size(), *args.ext) == 0)
                           name.resize(name.size() - args.ext->size());
                       return Json(name);
                   }));
    router.add("path.extname", handler<PathArgs>("path.extname", read_path, [](const PathArgs& args) {
                   std::string extension = fs::path(args.path).extension().string();
                   // The page gets the extension without its dot: "a.tar.gz" gives "gz",
                   // ".profile" gives "". The empty case is split off because substr(1) throws on
                   // an empty string.
                   return Json(extension.empty() ? extension : extension.substr(1));
               }));
    router.add("path.is_absolute", handler<PathArgs>("path.is_absolute", read_path, [](const PathArgs& args) {
                   return Json(fs::path(args.path).is_absolute());
               }));
}

Json data_folders_json(const AppState& state) {
    Json folders = Json::object();
    folders["config"] = state.app_data_dir.string();
    folders["cache"] = state.cache_dir.string();
    folders["portable"] = state.layout == DataLayout::Portable;
    return folders;
}

void add_data_folder_operation(OperationRouter& router, const AppState& state) {
    router.add("app.data_folders", [&state](const Json& args, OperationReply reply) {
        // A key this operation would ignore is more likely a mistake in the
        // page than something to pass over in silence.
        if (args.is_object() && !args.empty()) {
            // Only the first key is named, however many were given.
            reply(Reply::failure(
                wire::argument_failure_text(args.begin().key(), "app.data_folders", "unexpected key, expected none")));
            return;
        }
        reply(Reply::result(data_folders_json(state)));
    });
}

}  // namespace vantilo::shell
