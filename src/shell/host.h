#pragma once
// What the shell needs from the platform's window system and web view. The
// GTK + WebKitGTK host (gtk/) implements it; everything else in the shell is
// written against this interface, so another host (WebView2) can follow
// without touching the bridge, the grants or the served files.
//
// The interface holds platform calls only, typed in and out. Reading the
// page's arguments, the failure texts and every check of what the page may
// do (grants, opener addresses, the origin of content requests and script
// messages, navigation) live in the platform-neutral code: the host reports
// what happened through `HostHooks` and does what the hooks decide.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/asset_table.h"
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

// Sizes and positions the host reports are in physical pixels.
struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PixelPosition {
    int x = 0;
    int y = 0;
    friend bool operator==(const PixelPosition&, const PixelPosition&) = default;
};

struct MonitorInfo {
    std::optional<std::string> name;  // the model, when the system knows it
    PixelSize size;
    PixelPosition position;
    int scale_factor = 1;
};

struct WindowState {
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    bool decorated = false;  // a native frame or title bar
    bool resizable = false;
    bool visible = false;
};

enum class Theme { Light, Dark };

enum class MessageIcon { Info, Question, Warning, Error };
enum class MessageButtons { Ok, YesNo };

struct MessageBoxRequest {
    std::string message;
    std::string title;
    MessageIcon icon = MessageIcon::Info;
    MessageButtons buttons = MessageButtons::Ok;
};

enum class FileDialogMode { OpenFile, OpenFolder, Save };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, in any case
};

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::OpenFile;
    std::optional<std::string> title;
    // A folder to start in, or a file: its folder, and its name for saving
    // or its selection for opening.
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;  // never for Save
};

// The paths chosen in a file dialog, or nothing when it was cancelled.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>> chosen)>;

enum class UserFolder { Home, Desktop, Documents, Downloads, Pictures, Temp };

// Why the system could not open something: what was handed to it (the
// address, or the folder a reveal fell back to) and the system's own words.
struct LaunchFailure {
    std::string target;
    std::string cause;
};
using LaunchDone = std::function<void(Result<void, LaunchFailure>)>;

// The answer to one request to the content scheme. Called exactly once, on
// any thread: the host hands the answer to the web view on its UI thread.
using ServeResponder = std::function<void(ServedFile file)>;

// A request of the page for a new window (a link with a target).
struct NewWindowRequest {
    std::string url;
    bool link_click = false;     // the user clicked a link (not a script)
    int mouse_button = 0;        // 1 is the primary button
    bool modifier_keys = false;  // Alt, Super or Meta held
};

enum class DragPhase { Enter, Leave, Drop };

// Files dragged over the view, at a position in the view's logical pixels.
struct FileDrag {
    DragPhase phase = DragPhase::Enter;
    std::vector<std::string> paths;  // empty for Leave
    PixelPosition position;
};

// What the host reports, on the UI thread. The host passes on what the web
// view tells it and obeys the answers; the hooks do the checking.
struct HostHooks {
    // A request to the content scheme: its whole address (empty when the web
    // view gives no address or no path) and its percent-encoded path. Embedded
    // files answer before the hook returns; an answer that takes work (a tile
    // of an open image) comes later, from a worker thread, and the request
    // stays pending in the web view until then.
    std::function<void(std::string_view uri, std::string_view path, ServeResponder respond)> serve;
    // A message posted by the page's bridge script, with the address the view
    // shows as it arrives (empty when none).
    std::function<void(std::string_view shown_uri, std::string_view body)> message;
    // Whether the view may go to `uri` (top-level navigation).
    std::function<bool(std::string_view uri)> navigate;
    // The page asked for a new window. The host never opens one; the hook may
    // hand the address to the system.
    std::function<void(const NewWindowRequest& request)> new_window;
    // The user (or window.close) asked to close the window: true lets it close.
    std::function<bool()> close_requested;
    std::function<void(const FileDrag& drag)> file_drag;
};

class Host {
public:
    virtual ~Host() = default;

    // Creates the window and its web view and starts loading the entry page.
    virtual Result<void> create_window(const WindowDefinition& definition, HostHooks hooks) = 0;

    // Runs a script in the page (UI thread only).
    virtual void run_script(const std::string& script) = 0;

    // Queues `task` to run on the UI thread, after every task queued before it.
    // Safe to call from any thread.
    virtual void post(std::function<void()> task) = 0;

    // Runs the event loop on the calling thread until the window has closed.
    virtual Result<void> run() = 0;

    // The window. Everything below is called on the UI thread, and the window
    // calls only while `window_open()`.
    virtual bool window_open() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    // As the window system's close button: asks `HostHooks::close_requested`.
    virtual void close() = 0;
    virtual void focus() = 0;
    // Centres the window on the work area of its monitor.
    virtual void center() = 0;
    // Moves the window with the pointer from where it is now (primary button).
    virtual void start_dragging() = 0;
    // Logical pixels; the window system raises a size below the minimum.
    virtual void set_size(int width, int height) = 0;
    virtual WindowState window_state() = 0;
    virtual PixelSize inner_size() = 0;  // the web view
    virtual PixelSize outer_size() = 0;
    virtual PixelPosition inner_position() = 0;
    virtual PixelPosition outer_position() = 0;
    virtual PixelPosition cursor_position() = 0;
    virtual int scale_factor() = 0;
    virtual std::string title() = 0;
    virtual Theme theme() = 0;
    virtual std::optional<MonitorInfo> current_monitor() = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;

    // Native dialogs, modal to the window; `done` is called once, when the
    // dialog closes. A message box answers true for "yes".
    virtual void message_box(const MessageBoxRequest& request, std::function<void(bool yes)> done) = 0;
    virtual void file_dialog(const FileDialogRequest& request, FileDialogDone done) = 0;

    // The system. The callers have checked the address against the opener's
    // allow-list, and that the item exists.
    virtual void open_url(const std::string& url, LaunchDone done) = 0;
    // Shows the item in the file manager, or else opens its folder.
    virtual void reveal_item(const std::string& path, LaunchDone done) = 0;
    // Nothing when the system does not know the folder.
    virtual std::optional<std::string> user_folder(UserFolder folder) = 0;
    // The web engine and its version ("WebKitGTK 2.44.1").
    virtual std::string engine_version() = 0;
};

// The GTK 3 + WebKitGTK host. `program_id` names the program to the desktop
// (window class), `app_name` is shown to the user. Fails when no display can
// be opened.
Result<std::unique_ptr<Host>> make_gtk_host(const std::string& program_id, const std::string& app_name);

}  // namespace vantilo::shell
