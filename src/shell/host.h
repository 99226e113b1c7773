#pragma once
// What the shell needs from the platform's window system and web view. The
// GTK + WebKitGTK host (gtk/) implements it; everything else in the shell is
// written against this interface, so another host (WebView2) can follow
// without touching the bridge, the grants or the served files.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/asset_table.h"
#include "shell/operations.h"
#include "shell/window_icon.h"

namespace vantilo::shell {

// The one window and its web view, from the build-time configuration.
struct WindowDefinition {
    std::string label;
    std::string title;
    int width = 0;  // logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string start_url;       // the entry document
    std::string content_scheme;  // served by `HostHooks::serve`
    std::string content_host;
    std::string allowed_origin;  // the only origin the view may show and take messages from
    bool developer_tools = false;
    // Created for WebDriver: the view is marked as controlled by automation
    // and the session may drive it. Test builds pass a switch for this.
    bool automation = false;
    // Registered services that change the page: native alert/confirm boxes,
    // and links handed to the system's handler.
    bool dialogs = false;
    bool opener = false;
    WindowIcon icon{};
    std::string user_script;  // injected before the page's own scripts
    std::string app_name;
    std::string app_version;
};

// The answer to one request to the content scheme. Called exactly once, on
// any thread: the host hands the answer to the web view on its UI thread.
using ServeResponder = std::function<void(ServedFile file)>;

// Called by the host on the UI thread.
struct HostHooks {
    // Answers a request to the content scheme; `path` is percent-encoded. The
    // embedded files answer before the hook returns; an answer that takes
    // work (a tile of an open image) comes later, from a worker thread, and
    // the request stays pending in the web view until then.
    std::function<void(std::string_view path, ServeResponder respond)> serve;
    // A message posted by the page's bridge script. The host has already
    // checked that the view shows the allowed origin.
    std::function<void(std::string_view body)> message;
    // An event of the window for the page (file drags).
    std::function<void(std::string_view event, std::string payload_json)> window_event;
};

class Host {
public:
    virtual ~Host() = default;

    // Creates the window and its web view and starts loading the entry page.
    virtual Result<void> create_window(const WindowDefinition& definition, HostHooks hooks) = 0;

    // Adds the operations whose bodies belong to the platform: window.*,
    // dialog.*, opener.*, the well-known folders (path.*_dir) and
    // app.shell_version.
    virtual void add_operations(OperationRouter& router) = 0;

    // Runs a script in the page (UI thread only).
    virtual void run_script(const std::string& script) = 0;

    // Queues `task` to run on the UI thread, after every task queued before it.
    // Safe to call from any thread.
    virtual void post(std::function<void()> task) = 0;

    // Runs the event loop on the calling thread until the window has closed.
    virtual Result<void> run() = 0;
};

// The GTK 3 + WebKitGTK host. `program_id` names the program to the desktop
// (window class), `app_name` is shown to the user. Fails when no display can
// be opened.
Result<std::unique_ptr<Host>> make_gtk_host(const std::string& program_id, const std::string& app_name);

}  // namespace vantilo::shell
