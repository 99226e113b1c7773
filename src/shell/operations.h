#pragma once
// The shell's own operations ("window.minimize", "dialog.open", ...): reached
// through the same bridge as the program's commands, answered by the shell on
// the UI thread, and each checked against the window's grants before it runs.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "bridge/json.h"
#include "shell/grants.h"

namespace vantilo::shell {

// Answers one call exactly once, now or later (a dialog answers when it closes).
using OperationReply = std::function<void(Reply)>;
using OperationHandler = std::function<void(const Json& args, OperationReply reply)>;

// Reads an operation's arguments with `read(wire::ArgReader&)`; answers the
// failure itself and returns false when they do not fit.
template <class Read>
bool read_args(std::string_view operation, const Json& args, const OperationReply& reply, Read read) {
    wire::ArgReader reader(operation, args);
    read(reader);
    if (reader.ok())
        return true;
    reply(Reply::failure(reader.failure()));
    return false;
}

// True for names in the shell's namespace ("group.operation"); the program's
// command names never contain a dot.
bool is_shell_operation(std::string_view name);

// The refusal text of an operation that the window is not granted.
std::string not_allowed_text(std::string_view operation);

// Every operation name of the shell, answered or left out, as listed in
// src/shell/operations.txt and compiled in at build time.
std::span<const std::string_view> known_operations();
bool is_known_operation(std::string_view name);

class OperationRouter {
public:
    OperationRouter(Grants grants, std::string window_label)
        : m_grants(grants), m_window_label(std::move(window_label)) {}

    void add(std::string name, OperationHandler handler);

    // Refuses an operation that is not granted before looking any further, so
    // a refused call never reaches its handler; a granted name without a
    // handler is answered like an unknown command.
    void call(std::string_view name, const Json& args, const OperationReply& reply) const;

    // The names that have a handler, sorted.
    std::vector<std::string> handler_names() const;

private:
    Grants m_grants;
    std::string m_window_label;
    std::map<std::string, OperationHandler, std::less<>> m_handlers;
};

}  // namespace vantilo::shell
