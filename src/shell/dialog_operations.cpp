/*
 * Builds the handlers behind the page's four dialog operations. Each handler reads its arguments,
 * fills a request for the host and returns; the reply is moved into the callback and sent when the
 * host reports the user's answer. Two factories cover the four names, with a kind flag choosing
 * between message and confirm, or open and save.
 */
#include "shell/dialog_operations.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/args.h"

namespace vantilo::shell {

// Reads one entry of the "filters" argument; both name and extensions are required, and the first
// error is returned.
Result<void> read(const Json& value, FileFilter& out) {
    auto record = wire::RecordReader::open(value, "DialogFilter", 2);
    if (!record)
        return Unexpected(record.error());
    if (auto r = record->required("name", out.name); !r)
        return r;
    return record->required("extensions", out.extensions);
}

namespace {

enum class BoxKind { Message, Confirm };
enum class FileKind { Open, Save };

OperationHandler message_box(Host& host, std::string window_title, std::string operation, BoxKind kind) {
    // The handler keeps a reference to the host, so the host must outlive the router that holds
    // it. The strings are owned copies.
    return [&host, window_title = std::move(window_title), operation = std::move(operation), kind](
               const Json& args, OperationReply reply) {
        std::string message;
        std::optional<std::string> title;
        std::optional<std::string> icon;
        if (!read_args(operation, args, reply, [&](wire::ArgReader& reader) {
                reader.required("message", message);
                reader.optional("title", title);
                reader.optional("kind", icon);
            }))
            return;
        const bool confirm = kind == BoxKind::Confirm;
        MessageBoxRequest request;
        request.message = std::move(message);
        request.title = title.value_or(window_title);
        // Any other kind keeps the plain box rather than failing the call.
        request.icon = confirm ? MessageIcon::Question : MessageIcon::Info;
        // An absent kind equals neither text, so the icon chosen above stays. "warning" and
        // "error" replace the question icon of a confirm box too.
        if (icon == "warning")
            request.icon = MessageIcon::Warning;
        else if (icon == "error")
            request.icon = MessageIcon::Error;
        request.buttons = confirm ? MessageButtons::YesNo : MessageButtons::Ok;
        host.message_box(request, [reply = std::move(reply), confirm](bool yes) {
            // Confirm answers true or false; a plain message answers null once it is closed,
            // whatever the flag says.
            reply(Reply::result(confirm ? Json(yes) : Json(nullptr)));
        });
    };
}

OperationHandler file_dialog(Host& host, std::string operation, FileKind kind) {
    return [&host, operation = std::move(operation), kind](const Json& args, OperationReply reply) {
        const bool save = kind == FileKind::Save;
        std::optional<std::string> title;
        std::optional<std::string> default_path;
        std::optional<bool> multiple;
        std::optional<bool> directory;
        std::optional<std::vector<FileFilter>> filters;
        if (!read_args(operation, args, reply, [&](wire::ArgReader& reader) {
                reader.optional("title", title);
                reader.optional("defaultPath", default_path);
                reader.optional("filters", filters);
                // "multiple" and "directory" are read for open only, so for a save dialog both
                // stay unset.
                if (!save) {
                    reader.optional("multiple", multiple);
                    reader.optional("directory", directory);
                }
            }))
            return;
        FileDialogRequest request;
        // Save is tested first; otherwise directory decides, and a missing value means picking
        // files.
        request.mode = save                        ? FileDialogMode::Save
                       : directory.value_or(false) ? FileDialogMode::OpenFolder
                                                   : FileDialogMode::OpenFile;
        request.title = std::move(title);
        request.default_path = std::move(default_path);
        request.filters = std::move(filters).value_or(std::vector<FileFilter>{});
        request.multiple = multiple.value_or(false) && !save;
        // Copied out because the callback needs it after the request, a local, is gone.
        const bool many = request.multiple;
        host.file_dialog(request, [reply = std::move(reply), many](std::optional<std::vector<std::string>> chosen) {
            // The result's shape follows the request, not the number of paths chosen. With
            // multiple set, one chosen file still gives an array of one path; without it, the
            // first path is sent as a plain string. A cancelled dialog gives null in both cases.
            Json result(nullptr);
            if (chosen) {
                if (many) {
                    result = Json::array();
                    for (auto& path : *chosen)
                        result.push_back(std::move(path));
                } else if (!chosen->empty()) {
                    result = chosen->front();
                }
            }
            reply(Reply::result(result));
        });
    };
}

}  // namespace

// Each name is passed twice: the router finds the handler by it, and the handler passes it to
// read_args.
void add_dialog_operations(OperationRouter& router, Host& host, std::string window_title) {
    router.add("dialog.message", message_box(host, window_title, "dialog.message", BoxKind::Message));
    router.add("dialog.confirm", message_box(host, window_title, "dialog.confirm", BoxKind::Confirm));
    router.add("dialog.open", file_dialog(host, "dialog.open", FileKind::Open));
    router.add("dialog.save", file_dialog(host, "dialog.save", FileKind::Save));
}

}  // namespace vantilo::shell
