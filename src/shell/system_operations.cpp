/*
 * Registers handlers that turn the page's requests into host calls and answer through the reply
 * they are given. The opener handlers read and check their argument first; only then does the host
 * get it, along with a callback that sends the reply once the launch's outcome is known. The
 * folder and version handlers ask the host and reply before they return. They keep no state beyond
 * a reference to the shared host.
 */
#include "shell/system_operations.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "bridge/args.h"
#include "shell/url_policy.h"

namespace vantilo::shell {

namespace fs = std::filesystem;

namespace {

// The reply moves into the callback, so it stays alive after the handler has returned and the host
// can report the outcome later.
LaunchDone answer_launch(OperationReply reply) {
    return [reply = std::move(reply)](Result<void, LaunchFailure> launched) {
        if (launched)
            reply(Reply::result(Json(nullptr)));
        else
            reply(Reply::failure(launch_failure_text(launched.error())));
    };
}

// A relative path names an item below the current folder, as the file
// manager would take it; the empty path is that folder itself.
bool item_exists(const std::string& path) {
    std::error_code error;
    const fs::path item(path);
    // The error_code overloads keep a failed lookup from throwing: exists then yields false and
    // the item counts as missing.
    return fs::exists(item.is_absolute() ? item : fs::current_path(error) / item, error);
}

}  // namespace

std::string launch_failure_text(const LaunchFailure& failure) {
    return "cannot open " + failure.target + ": " + failure.cause;
}

void open_allowed_url(Host& host, const std::string& url, OperationReply reply) {
    if (!opener_url_allowed(url)) {
        reply(Reply::failure(std::string(kOpenerRefusalText)));
        return;
    }
    host.open_url(url, answer_launch(std::move(reply)));
}

void add_opener_operations(OperationRouter& router, Host& host) {
    router.add("opener.open_url", [&host](const Json& args, OperationReply reply) {
        std::string url;
        if (!read_args("opener.open_url", args, reply, [&](wire::ArgReader& reader) { reader.required("url", url); }))
            return;
        open_allowed_url(host, url, std::move(reply));
    });
    router.add("opener.reveal_item", [&host](const Json& args, OperationReply reply) {
        std::string path;
        if (!read_args("opener.reveal_item", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("path", path); }))
            return;
        if (!item_exists(path)) {
            reply(Reply::failure("cannot reveal " + path + ": no such file or folder"));
            return;
        }
        // The host gets the path as the page sent it, not the joined one that item_exists looked
        // at.
        host.reveal_item(path, answer_launch(std::move(reply)));
    });
}

void add_system_operations(OperationRouter& router, Host& host) {
    router.add("app.shell_version",
               [&host](const Json&, OperationReply reply) { reply(Reply::result(Json(host.engine_version()))); });
    // Each handler owns its copy of the operation name, because `folder` is gone when requests
    // arrive; `host` still refers to the caller's object.
    auto folder = [&host](std::string operation, UserFolder which) {
        return [&host, operation = std::move(operation), which](const Json&, OperationReply reply) {
            auto path = host.user_folder(which);
            if (!path) {
                reply(Reply::failure(operation + ": the folder is not known on this system"));
                return;
            }
            reply(Reply::result(Json(*path)));
        };
    };
    router.add("path.home_dir", folder("path.home_dir", UserFolder::Home));
    router.add("path.desktop_dir", folder("path.desktop_dir", UserFolder::Desktop));
    router.add("path.document_dir", folder("path.document_dir", UserFolder::Documents));
    router.add("path.download_dir", folder("path.download_dir", UserFolder::Downloads));
    router.add("path.picture_dir", folder("path.picture_dir", UserFolder::Pictures));
    router.add("path.temp_dir", folder("path.temp_dir", UserFolder::Temp));
}

}  // namespace vantilo::shell
