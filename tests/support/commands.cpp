/*
 * Lets tests send a command through the real command table and record the events it emits, name
 * and payload side by side.
 */
#include "support/commands.h"

#include <gtest/gtest.h>

#include "commands/command_table.h"

namespace vantilo::testing_support {

// Both lists grow together, which lines() relies on; the callback runs after storing, so its count
// includes this event.
void RecordingSink::emit(std::string_view event, const std::string& payload_json) {
    names.emplace_back(event);
    payloads.push_back(payload_json);
    if (on_event)
        on_event(payloads.size());
}

std::vector<std::string> RecordingSink::lines() const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < names.size(); ++i)
        lines.push_back(names[i] + " " + payloads[i]);
    return lines;
}

Reply call_command(std::string_view command, const Json& args, const CallContext& context) {
    auto reply = Dispatcher(command_table()).dispatch(command, args, context);
    EXPECT_TRUE(reply.has_value()) << "no command " << command;
    return reply.value_or(Reply{});
}

}  // namespace vantilo::testing_support
