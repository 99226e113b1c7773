#pragma once
// Calling commands as the bridge does, and catching the events they send.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/json.h"

namespace vantilo::testing_support {

// Events as the interface would receive them, in the order they were sent;
// `on_event` runs at the moment each one is sent, with the count so far.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const std::string& payload_json) override;

    // "event payload" per event, in order.
    std::vector<std::string> lines() const;

    std::vector<std::string> names;
    std::vector<std::string> payloads;
    std::function<void(std::size_t count)> on_event;
};

// A call through the program's command table. A name the table does not know
// fails the test and gives an empty reply.
Reply call_command(std::string_view command, const Json& args, const CallContext& context);

}  // namespace vantilo::testing_support
