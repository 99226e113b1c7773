#pragma once
// The native half of the page's bridge: takes the page's messages, sends the
// program's commands to the command thread and the shell's operations to the
// router, and carries replies and events back into the page on the UI thread.

#include <memory>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "common/app_state.h"
#include "common/cancel.h"
#include "shell/binary_replies.h"
#include "shell/command_thread.h"
#include "shell/host.h"
#include "shell/operations.h"

namespace vantilo::shell {

// The script that hands a reply to the page's pending call.
std::string reply_script(std::string_view id, const Reply& reply);
// The script that delivers an event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

// The page-side bridge (window.vantilo), injected at document start. `dialogs`
// replaces alert/confirm with native boxes, `opener` hands qualifying link
// clicks to the system's handler.
std::string bridge_user_script(bool dialogs, bool opener);

class Bridge {
public:
    // `export_cancel` reaches every command through its CallContext; the
    // shell's export.cancel sets it.
    Bridge(Host& host, const Dispatcher& dispatcher, const AppState& state, const OperationRouter& router,
           BinaryReplyStore& binary_replies, std::string binary_url_base, CancelToken& export_cancel);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // One message from the page (UI thread). A message that is not a call
    // object with a string id cannot be answered and is dropped.
    void on_message(std::string_view body);

    // Delivers an event to every listener of its name in the page (UI thread).
    void send_event(std::string_view event, std::string_view payload_json);

    // Ends the command thread: queued calls are dropped, a running one is
    // allowed to finish. Called when the window has closed.
    void stop();

private:
    class PageEventSink final : public EventSink {
    public:
        explicit PageEventSink(Bridge& bridge) : m_bridge(bridge) {}
        void emit(std::string_view event, const std::string& payload_json) override;

    private:
        Bridge& m_bridge;
    };

    void run_command(const std::string& id, const std::string& name, const Json& args, bool binary);
    void deliver(const std::string& id, const Reply& reply);
    void deliver_later(std::string id, Reply reply);

    Host& m_host;
    const Dispatcher& m_dispatcher;
    const AppState& m_state;
    const OperationRouter& m_router;
    BinaryReplyStore& m_binary_replies;
    std::string m_binary_url_base;
    CancelToken& m_export_cancel;
    PageEventSink m_events{*this};
    // Last member: destroyed first, so no command outlives what it uses.
    CommandThread m_commands;
};

}  // namespace vantilo::shell
