#pragma once
// The command table: matches a call's name, reads its arguments, runs the
// command and writes the answer. Holds no state between calls.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/args.h"
#include "bridge/events.h"
#include "bridge/json.h"
#include "common/app_state.h"
#include "common/cancel.h"
#include "common/result.h"

namespace vantilo {

// What a command may take besides its JSON arguments; obtained before them.
enum class ImplicitInput { None, AppState, AppHandle };

struct CallContext {
    const AppState& state;
    EventSink& events;
    // Set by the host to stop a long command early (export_slices clears it
    // when it starts and reads it between slices). Null where nothing can
    // stop a command.
    CancelToken* cancel = nullptr;
};

// The answer to a recognised call: compact JSON text of the result, or of the
// failure text as a JSON string.
struct Reply {
    bool success = false;
    std::string json;

    static Reply failure(std::string_view text) { return Reply{false, to_compact_text(Json(text))}; }
    static Reply result(const Json& value) { return Reply{true, to_compact_text(value)}; }
};

using CommandHandler = Reply (*)(const CallContext& context, const Json& args);

// The same command answering with raw bytes, for a command whose reply is a
// byte array: a host that can carry bytes avoids writing and parsing one
// JSON number per byte. Argument and command failures are the same texts.
using BinaryHandler = Result<std::vector<std::uint8_t>> (*)(const CallContext& context, const Json& args);

struct CommandEntry {
    std::string_view name;
    ImplicitInput implicit;
    CommandHandler handler;
    BinaryHandler binary = nullptr;
};

// Turns a typed command outcome into a reply; `to_json(const T&)` is found by
// argument-dependent lookup beside the record type.
template <class T>
Reply reply_from(const Result<T>& outcome) {
    if (!outcome)
        return Reply::failure(outcome.error().text);
    return Reply::result(to_json(outcome.value()));
}

inline Reply reply_from(const Result<void>& outcome) {
    if (!outcome)
        return Reply::failure(outcome.error().text);
    return Reply::result(Json(nullptr));
}

class Dispatcher {
public:
    explicit Dispatcher(std::span<const CommandEntry> table) : m_table(table) {}

    // The reply for a recognised name, or nothing when no command has this
    // name (compared byte for byte).
    std::optional<Reply> dispatch(std::string_view name, const Json& args, const CallContext& context) const;

    // The bytes of a recognised command that has a binary form, or nothing
    // when no command has this name or it has no binary form.
    std::optional<Result<std::vector<std::uint8_t>>> dispatch_binary(std::string_view name, const Json& args,
                                                                     const CallContext& context) const;

    std::span<const CommandEntry> table() const { return m_table; }

private:
    std::span<const CommandEntry> m_table;
};

// The bridge's own text for an unknown name.
std::string command_not_found_text(std::string_view name);

}  // namespace vantilo
