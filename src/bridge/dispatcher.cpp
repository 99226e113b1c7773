/*
 * Finds a command by a linear search of the table and calls its handler directly, so the first
 * matching entry wins.
 */
#include "bridge/dispatcher.h"

namespace vantilo {

std::optional<Reply> Dispatcher::dispatch(std::string_view name, const Json& args, const CallContext& context) const {
    for (const CommandEntry& entry : m_table) {
        if (entry.name == name)
            return entry.handler(context, args);
    }
    return std::nullopt;
}

std::optional<Result<std::vector<std::uint8_t>>> Dispatcher::dispatch_binary(std::string_view name, const Json& args,
                                                                             const CallContext& context) const {
    for (const CommandEntry& entry : m_table) {
        // A command without a binary form is passed over, giving the same empty result as an
        // unknown name.
        if (entry.name == name && entry.binary != nullptr)
            return entry.binary(context, args);
    }
    return std::nullopt;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace vantilo
