#pragma once
// The GTK 3 + WebKitGTK host, shared by its units: gtk_host.cpp (the window,
// its web view, the content scheme and the event loop), gtk_window.cpp (the
// window's state and actions), gtk_dialogs.cpp (native dialogs) and
// gtk_system.cpp (the opener, the user's folders). Private to this folder,
// which alone includes GTK and WebKit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/host.h"

namespace vantilo::shell::gtk {

template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

class GtkHost final : public Host {
public:
    ~GtkHost() override;

    Result<void> create_window(const WindowDefinition& definition, HostHooks hooks) override;
    void run_script(const std::string& script) override;
    void post(std::function<void()> task) override;
    Result<void> run() override;

    // gtk_window.cpp
    bool window_open() const override { return m_window != nullptr; }
    void minimize() override;
    void maximize() override;
    void unmaximize() override;
    void close() override;
    void focus() override;
    void center() override;
    void start_dragging() override;
    void set_size(int width, int height) override;
    WindowState window_state() override;
    PixelSize inner_size() override;
    PixelSize outer_size() override;
    PixelPosition inner_position() override;
    PixelPosition outer_position() override;
    PixelPosition cursor_position() override;
    int scale_factor() override;
    std::string title() override;
    Theme theme() override;
    std::optional<MonitorInfo> current_monitor() override;
    std::optional<MonitorInfo> primary_monitor() override;
    std::vector<MonitorInfo> monitors() override;

    // gtk_dialogs.cpp
    void message_box(const MessageBoxRequest& request, std::function<void(bool yes)> done) override;
    void file_dialog(const FileDialogRequest& request, FileDialogDone done) override;

    // gtk_system.cpp
    void open_url(const std::string& url, LaunchDone done) override;
    void reveal_item(const std::string& path, LaunchDone done) override;
    std::optional<std::string> user_folder(UserFolder folder) override;
    std::string engine_version() override;

    // Runs `task` now when called on the UI thread, else posts it there.
    void on_ui_thread(std::function<void()> task);
    bool closed() const { return m_closed; }
    // The parent of dialogs; null once the window has closed.
    GtkWindow* parent_window() const { return m_window != nullptr ? GTK_WINDOW(m_window) : nullptr; }
    GdkDisplay* display() const {
        return m_window != nullptr ? gtk_widget_get_display(m_window) : gdk_display_get_default();
    }

private:
    // Signal handlers, with the host as user data.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                             gpointer self);
    static gboolean drain_posted(gpointer self);

    void report_drag(DragPhase phase);
    int scale() const { return gtk_widget_get_scale_factor(m_window); }

    WindowDefinition m_definition;
    HostHooks m_hooks;
    std::thread::id m_ui_thread;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_closed = false;

    std::mutex m_post_mutex;
    std::deque<std::function<void()>> m_posted;
    bool m_drain_scheduled = false;

    // Files being dragged over the window: WebKit asks for the URI list as the
    // drag enters, the page hears of them when they are dropped.
    std::vector<std::string> m_drag_paths;
    int m_drag_x = 0;
    int m_drag_y = 0;
    bool m_drag_inside = false;
    bool m_drag_announced = false;
};

}  // namespace vantilo::shell::gtk
