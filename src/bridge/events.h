#pragma once
#include <string>
#include <string_view>

#include "bridge/json.h"

namespace vantilo {

// Where a command's events go: the web view in the window, standard error in
// vantilo-cli, a list in tests. Sending never fails from the sender's view:
// a sink that cannot deliver drops the event.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

// A sink that drops everything.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const std::string&) override {}
};

inline void emit_event(EventSink& sink, std::string_view event, const Json& payload) {
    sink.emit(event, to_compact_text(payload));
}

}  // namespace vantilo
