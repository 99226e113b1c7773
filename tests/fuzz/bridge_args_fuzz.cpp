// The bridge's argument reading: any JSON value as the arguments of any
// command. The first input byte picks the command, the rest is JSON text.
//
// Every path the arguments name is moved below a regular file, so the
// commands that get past their arguments fail at the first file system call:
// nothing is read from or written to the real file system but the scratch
// folder that holds the configuration.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/json.h"
#include "commands/command_table.h"
#include "common/app_state.h"
#include "fuzz/fuzz_support.h"

namespace vantilo::fuzz::bridge_target {

// The argument keys that hold paths, in any command.
inline bool is_path_key(std::string_view key) {
    return key == "path" || key == "sourcePath" || key == "outputPath" || key == "outputDir";
}

// Moves every string under a path key below the blocker file. No command
// reads a path deeper than a few levels, so the walk stops there and stays
// within the stack whatever the nesting.
inline void confine_paths(Json& value, const std::string& blocker, int depth = 0) {
    if (depth > 8)
        return;
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (is_path_key(key) && member.is_string())
                member = blocker + "/" + member.get<std::string>();
            else
                confine_paths(member, blocker, depth + 1);
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            confine_paths(element, blocker, depth + 1);
    }
}

}  // namespace vantilo::fuzz::bridge_target

VANTILO_FUZZ_TARGET(bridge_args) {
    using namespace vantilo;
    using namespace vantilo::fuzz::bridge_target;
    if (size == 0)
        return 0;
    static const AppState state = AppState::for_folder(fuzz::ScratchFolder::get().path());
    static NullEventSink events;
    static const Dispatcher dispatcher(command_table());
    static const std::string blocker = fuzz::ScratchFolder::get().blocker().string();

    auto table = dispatcher.table();
    // One slot past the table: a name no command has.
    std::size_t slot = data[0] % (table.size() + 1);
    std::string_view name = slot < table.size() ? table[slot].name : std::string_view("no_such_command");

    auto args = parse_json(fuzz::as_text(data + 1, size - 1));
    if (!args)
        return 0;
    confine_paths(*args, blocker);

    CallContext context{state, events};
    std::optional<Reply> reply = dispatcher.dispatch(name, *args, context);
    fuzz::check(reply.has_value() == (slot < table.size()), "only the table's names are recognised");
    if (reply) {
        auto answer = parse_json(reply->json);
        fuzz::check(answer.has_value(), "a reply is valid JSON");
        if (!reply->success)
            fuzz::check(answer->is_string() && !answer->get<std::string>().empty(), "a failure reply is a text");
    }
    return 0;
}
