/*
 * Routes a shell call by its name: first the grant check for this window, then the map lookup,
 * then the handler. call() answers refused and unknown names itself; otherwise the handler takes
 * over the reply and the duty to answer.
 */
#include "shell/operations.h"

#include "common/fatal.h"

namespace vantilo::shell {

bool is_shell_operation(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::string not_allowed_text(std::string_view operation) { return "not allowed: " + std::string(operation); }

bool is_known_operation(std::string_view name) {
    for (auto known : known_operations())
        if (known == name)
            return true;
    return false;
}

void OperationRouter::add(std::string name, OperationHandler handler) {
    // emplace leaves an existing entry alone and reports false, so a repeated name ends in fatal()
    // instead of quietly losing the second handler.
    if (!m_handlers.emplace(std::move(name), std::move(handler)).second)
        fatal("shell operation registered twice");
}

void OperationRouter::call(std::string_view name, const Json& args, const OperationReply& reply) const {
    if (!m_grants.allows(m_window_label, name)) {
        reply(Reply::failure(not_allowed_text(name)));
        return;
    }
    auto handler = m_handlers.find(name);
    if (handler == m_handlers.end()) {
        reply(Reply::failure(command_not_found_text(name)));
        return;
    }
    handler->second(args, reply);
}

std::vector<std::string> OperationRouter::handler_names() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : m_handlers)
        names.push_back(name);
    return names;
}

}  // namespace vantilo::shell
