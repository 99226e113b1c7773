/*
 * Routes each call from the page and brings its answer back. on_message checks the message on the
 * UI thread, then gives shell operations to the router and everything else to the command thread.
 * run_command works there and must not touch the page itself, so its replies, like the events
 * commands emit, are posted through the host and run as scripts on the UI thread. Byte replies
 * travel as a URL holding a one-time token instead of as JSON.
 */
#include "shell/bridge.h"

#include <exception>
#include <utility>

namespace vantilo::shell {

// The id is encoded as a JSON string, so quotes or backslashes in it stay inside the literal.
std::string reply_script(std::string_view id, const Reply& reply) {
    // Reply::json is compact JSON, which is also a valid script expression.
    return "window.__vantilo_reply(" + to_compact_text(Json(id)) + "," + (reply.success ? "true" : "false") + "," +
           reply.json + ");";
}

// The payload is inserted unquoted, so it must already be complete JSON text.
std::string event_script(std::string_view event, std::string_view payload_json) {
    return "window.__vantilo_event(" + to_compact_text(Json(event)) + "," + std::string(payload_json) + ");";
}

Bridge::Bridge(Host& host, const Dispatcher& dispatcher, const AppState& state, const OperationRouter& router,
               BinaryReplyStore& binary_replies, std::string binary_url_base, CancelToken& export_cancel)
    : m_host(host),
      m_dispatcher(dispatcher),
      m_state(state),
      m_router(router),
      m_binary_replies(binary_replies),
      m_binary_url_base(std::move(binary_url_base)),
      m_export_cancel(export_cancel) {}

// Stopping again after an explicit stop() finds no jobs and no thread left to join.
Bridge::~Bridge() { stop(); }

void Bridge::stop() { m_commands.stop(); }

void Bridge::on_message(std::string_view body) {
    auto message = parse_json(body);
    if (!message || !message->is_object())
        return;
    auto id = message->find("id");
    if (id == message->end() || !id->is_string())
        return;
    const std::string call_id = id->get<std::string>();

    // From here on the id is known, so each refusal is delivered as a failure and the page's
    // promise does not stay pending.
    auto name = message->find("name");
    if (name == message->end() || !name->is_string()) {
        deliver(call_id, Reply::failure("invalid call: the command name must be a string"));
        return;
    }
    const std::string command = name->get<std::string>();
    // Missing or null args become an empty object; any other non-object value is refused.
    Json args = Json::object();
    if (auto given = message->find("args"); given != message->end() && !given->is_null()) {
        if (!given->is_object()) {
            deliver(call_id, Reply::failure("invalid args for command `" + command + "`: expected a JSON object"));
            return;
        }
        args = *given;
    }
    auto binary_flag = message->find("binary");
    const bool binary = binary_flag != message->end() && binary_flag->is_boolean() && binary_flag->get<bool>();

    if (is_shell_operation(command)) {
        if (binary) {
            deliver(call_id, Reply::failure(command + " has no byte-array reply"));
            return;
        }
        // A dialog answers later, when it closes; the router's reply may be
        // called after this function has returned, always on the UI thread.
        m_router.call(command, args, [this, call_id](Reply reply) { deliver(call_id, reply); });
        return;
    }
    // The job owns copies of the id, name and arguments, because the parsed message is gone once
    // this function returns.
    m_commands.submit(
        [this, call_id, command, args = std::move(args), binary] { run_command(call_id, command, args, binary); });
}

void Bridge::run_command(const std::string& id, const std::string& name, const Json& args, bool binary) {
    std::optional<Reply> reply;
    try {
        // Commands with a binary form hand their bytes over directly.
        if (binary) {
            // An empty outer result means the command has no binary form, and control falls
            // through to the ordinary dispatch below. A present one holds either the bytes or the
            // command's own error, and both are final.
            if (auto bytes =
                    m_dispatcher.dispatch_binary(name, args, CallContext{m_state, m_events, &m_export_cancel})) {
                if (!*bytes) {
                    deliver_later(id, Reply::failure(bytes->error().text));
                } else {
                    std::string token = m_binary_replies.put(std::string(bytes->value().begin(), bytes->value().end()));
                    deliver_later(id, Reply::result(Json{{"url", m_binary_url_base + token}}));
                }
                return;
            }
        }
        reply = m_dispatcher.dispatch(name, args, CallContext{m_state, m_events, &m_export_cancel});
    } catch (const std::exception& error) {
        // Our commands throw nothing; a library that does (an allocation that
        // fails) must not take the command thread down with it.
        reply = Reply::failure(std::string("internal error in ") + name + ": " + error.what());
    }
    // No reply from the dispatcher means that it does not know the name.
    if (!reply)
        reply = Reply::failure(command_not_found_text(name));
    // A command without a binary form answered in JSON, so its array is converted here: "[137,80]"
    // becomes two stored bytes and the reply becomes their URL. Failures keep their text.
    if (binary && reply->success) {
        auto bytes = bytes_from_json_array(reply->json);
        if (!bytes) {
            reply = Reply::failure("the reply of " + name + " is not a byte array");
        } else {
            std::string token = m_binary_replies.put(std::move(*bytes));
            reply = Reply::result(Json{{"url", m_binary_url_base + token}});
        }
    }
    deliver_later(id, std::move(*reply));
}

void Bridge::deliver(const std::string& id, const Reply& reply) { m_host.run_script(reply_script(id, reply)); }

// Id and reply move into the posted task, since the command thread's copies may be gone before the
// UI thread runs it.
void Bridge::deliver_later(std::string id, Reply reply) {
    m_host.post([this, id = std::move(id), reply = std::move(reply)] { deliver(id, reply); });
}

void Bridge::send_event(std::string_view event, std::string_view payload_json) {
    m_host.run_script(event_script(event, payload_json));
}

// Called on the thread that runs the command. Event name and payload are copied because the
// caller's text need not outlive this call.
void Bridge::PageEventSink::emit(std::string_view event, const std::string& payload_json) {
    m_bridge.m_host.post(
        [bridge = &m_bridge, event = std::string(event), payload_json] { bridge->send_event(event, payload_json); });
}

}  // namespace vantilo::shell
