// The GTK 3 + WebKitGTK host: the window, its web view, the content scheme,
// the native dialogs, the opener and the event loop. The only file of the
// program that includes GTK or WebKit.

#include <glob.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/args.h"
#include "shell/host.h"
#include "shell/url_policy.h"

namespace vantilo::shell {

namespace {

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

// WebKit composites the page and draws its canvases with OpenGL when it can.
// Without a GPU (a virtual machine, a remote or virtual X server) that GL is
// Mesa's software rasteriser, several times slower than WebKit's own CPU
// drawing and busy on every core the decoder wants; there the CPU path is
// used. VANTILO_GPU=1 or 0 decides instead of the check.
bool use_gpu() {
    if (const char* forced = std::getenv("VANTILO_GPU"); forced != nullptr && *forced != '\0')
        return std::string_view(forced) != "0";
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        software != nullptr && *software != '\0' && std::string_view(software) != "0")
        return false;
    glob_t found{};
    const bool render_node = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return render_node;
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr)
        return Json(nullptr);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model != nullptr ? Json(model) : Json(nullptr)},
                {"size", size_json(geometry.width * scale, geometry.height * scale)},
                {"position", position_json(geometry.x * scale, geometry.y * scale)},
                {"scaleFactor", scale}};
}

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

Result<void> read(const Json& value, FileFilter& out) {
    auto record = wire::RecordReader::open(value, "DialogFilter", 2);
    if (!record)
        return Unexpected(record.error());
    if (auto r = record->required("name", out.name); !r)
        return r;
    return record->required("extensions", out.extensions);
}

class GtkHost;

// One pending asynchronous answer, owned by the GLib callback that fires once.
struct PendingReply {
    GtkHost* host;
    OperationReply reply;
    std::string detail;
};

class GtkHost final : public Host {
public:
    ~GtkHost() override {
        if (m_window != nullptr)
            gtk_widget_destroy(m_window);
    }

    Result<void> create_window(const WindowDefinition& definition, HostHooks hooks) override;
    void add_operations(OperationRouter& router) override;
    void run_script(const std::string& script) override;
    void post(std::function<void()> task) override;
    Result<void> run() override;

    // Runs `task` now when called on the UI thread, else posts it there.
    void on_ui_thread(std::function<void()> task);
    bool closed() const { return m_closed; }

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

    void add_window_operations(OperationRouter& router);
    void add_dialog_operations(OperationRouter& router);
    void add_opener_operations(OperationRouter& router);
    void add_system_operations(OperationRouter& router);
    // Opens an address with the system's handler; callers check the address.
    void launch_uri(const std::string& url, OperationReply reply);
    void reveal_item(const std::string& path, OperationReply reply);
    void emit_drag(std::string_view event);
    bool shows_allowed_origin() const;
    int scale() const { return gtk_widget_get_scale_factor(m_window); }

    WindowDefinition m_definition;
    HostHooks m_hooks;
    std::thread::id m_ui_thread;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_closed = false;
    // Set by the page while closing would lose work it must ask about (a
    // running export): the window system's close is then handed to the page.
    bool m_close_guard = false;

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

// A request of the content scheme waiting for its answer, which may come from
// any thread. WebKit wants the request finished and released on the UI
// thread, so both happen there. A request never answered (its job was dropped
// when the program closed) is answered with an error when the last holder
// lets go of it.
class SchemeRequest {
public:
    SchemeRequest(GtkHost& host, WebKitURISchemeRequest* request);
    ~SchemeRequest();
    SchemeRequest(const SchemeRequest&) = delete;
    SchemeRequest& operator=(const SchemeRequest&) = delete;

    // The first answer counts; later ones are ignored.
    void answer(ServedFile file);

private:
    GtkHost& m_host;
    std::atomic<bool> m_answered{false};
    // Shared, so that the task that finishes the request can be copied.
    std::shared_ptr<WebKitURISchemeRequest> m_request;
};

bool GtkHost::shows_allowed_origin() const {
    const char* uri = m_view != nullptr ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri != nullptr && is_same_origin(uri, m_definition.allowed_origin);
}

Result<void> GtkHost::create_window(const WindowDefinition& definition, HostHooks hooks) {
    m_definition = definition;
    m_hooks = std::move(hooks);
    m_ui_thread = std::this_thread::get_id();

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, m_definition.content_scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    // Secure, so that modules, dynamic imports and fetch work from the app's
    // origin; registering it "local" would break module loading.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, m_definition.content_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, m_definition.content_scheme.c_str());
    if (m_definition.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allowed_pattern = m_definition.allowed_origin + "/*";
    const gchar* allow_list[] = {allowed_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(m_definition.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::vantilo", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "vantilo");

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras",
        m_definition.developer_tools ? TRUE : FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, nullptr);
    if (!use_gpu())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "settings", settings, "is-controlled-by-automation",
                                          m_definition.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data), this);
    // The minimum size is held by the view itself: on the window it would
    // include the frame's shadow margins.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), m_definition.min_width, m_definition.min_height);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_definition.title.c_str());
    // A client-side-decorated window whose title bar is an empty, hidden
    // widget: no native title bar, but the shadow and resize borders stay.
    gtk_window_set_titlebar(GTK_WINDOW(m_window), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_definition.width, m_definition.height);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
    if (m_definition.icon.rgba != nullptr) {
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(m_definition.icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                            m_definition.icon.width, m_definition.icon.height,
                                                            m_definition.icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(GTK_WINDOW(m_window), icon.get());
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);

    webkit_web_view_load_uri(m_view, m_definition.start_url.c_str());
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

Result<void> GtkHost::run() {
    if (!m_closed)
        gtk_main();
    return {};
}

void GtkHost::run_script(const std::string& script) {
    if (m_view == nullptr || m_closed)
        return;
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkHost::post(std::function<void()> task) {
    std::lock_guard lock(m_post_mutex);
    m_posted.push_back(std::move(task));
    if (!m_drain_scheduled) {
        m_drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
    }
}

gboolean GtkHost::drain_posted(gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(host->m_post_mutex);
        tasks.swap(host->m_posted);
        host->m_drain_scheduled = false;
    }
    for (auto& task : tasks)
        task();
    return G_SOURCE_REMOVE;
}

// Hands one answer to WebKit (UI thread only).
void finish_request(WebKitURISchemeRequest* request, ServedFile file) {
    auto* body = new std::string(std::move(file.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(file.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), file.content_type.c_str());
    // With explicit headers the content type must be among them too. Nothing
    // is cached unless the answer says it may be (a tile never changes).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file.content_type.c_str());
    bool cache_control = false;
    for (const auto& [name, value] : file.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        cache_control = cache_control || g_ascii_strcasecmp(name.c_str(), "Cache-Control") == 0;
    }
    if (!cache_control)
        soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkHost::on_ui_thread(std::function<void()> task) {
    if (std::this_thread::get_id() == m_ui_thread)
        task();
    else
        post(std::move(task));
}

SchemeRequest::SchemeRequest(GtkHost& host, WebKitURISchemeRequest* request)
    : m_host(host), m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref) {}

SchemeRequest::~SchemeRequest() {
    // Only a job dropped while the program closes goes unanswered.
    answer(ServedFile{503, "text/plain; charset=utf-8", "the program is closing", {}});
}

void SchemeRequest::answer(ServedFile file) {
    if (m_answered.exchange(true))
        return;
    // The reference goes with the task, so that it is given up on the UI
    // thread whichever thread lets go of this object last.
    m_host.on_ui_thread([host = &m_host, request = std::move(m_request), file = std::move(file)]() mutable {
        if (!host->closed())
            finish_request(request.get(), std::move(file));
    });
}

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string origin = host->m_definition.content_scheme + "://" + host->m_definition.content_host;
    if (uri == nullptr || path == nullptr || !is_same_origin(uri, origin)) {
        finish_request(request, ServedFile{404, "text/plain; charset=utf-8", "not found", {}});
        return;
    }
    auto pending = std::make_shared<SchemeRequest>(*host, request);
    host->m_hooks.serve(path, [pending](ServedFile file) { pending->answer(std::move(file)); });
}

void GtkHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    // WebKitGTK does not say which page or frame sent a message. The bridge
    // script is injected only into the app's own origin, and a message is
    // taken only while the view shows that origin.
    if (!host->shows_allowed_origin())
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    GCharPtr text(jsc_value_to_string(value));
    host->m_hooks.message(text.get());
}

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever downloaded into the view.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // The view only ever shows the app's own content.
        if (is_same_origin(target, host->m_definition.allowed_origin))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A new window is never opened. A link the user clicked for one goes to
    // the system's handler when the opener is registered and the address is
    // one it may open (the page's script already diverts the ordinary cases).
    webkit_policy_decision_ignore(decision);
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    if (host->m_definition.opener &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_get_mouse_button(action) == 1 &&
        (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) == 0 && opener_url_allowed(target))
        host->launch_uri(target, [](Reply) {});
    return TRUE;
}

// window.open() does not pass through decide-policy; answering "create" with
// no view refuses it.
GtkWidget* GtkHost::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkHost::on_view_close(WebKitWebView*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (host->m_window != nullptr)
        gtk_widget_destroy(host->m_window);
}

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (!host->m_close_guard)
        return FALSE;
    // The page asks the user and closes the window itself if they agree.
    host->m_hooks.window_event("close-requested", "null");
    return TRUE;
}

void GtkHost::on_destroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    host->m_closed = true;
    host->m_window = nullptr;
    host->m_view = nullptr;
    gtk_main_quit();
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->m_definition.app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkHost*>(self)->m_view;
}

// File drags. GTK reports a leave before every drop, so the leave is sent
// only when no drop follows in the same main-loop turn.
void GtkHost::emit_drag(std::string_view event) {
    Json paths = Json::array();
    for (const auto& path : m_drag_paths)
        paths.push_back(path);
    Json payload = {{"paths", paths}, {"position", position_json(m_drag_x, m_drag_y)}};
    m_hooks.window_event(event, to_compact_text(payload));
}

gboolean GtkHost::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    host->m_drag_x = x;
    host->m_drag_y = y;
    host->m_drag_inside = true;
    return FALSE;  // WebKit goes on with its own handling
}

void GtkHost::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    host->m_drag_inside = false;
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* host = static_cast<GtkHost*>(data);
            if (!host->m_drag_inside && host->m_drag_announced) {
                host->m_drag_announced = false;
                host->m_drag_paths.clear();
                host->m_hooks.window_event("drag-leave", "null");
            }
            return G_SOURCE_REMOVE;
        },
        host);
}

gboolean GtkHost::on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    host->m_drag_x = x;
    host->m_drag_y = y;
    if (!host->m_drag_paths.empty())
        host->emit_drag("drag-drop");
    host->m_drag_paths.clear();
    host->m_drag_announced = false;
    host->m_drag_inside = false;
    return FALSE;
}

void GtkHost::on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr)
        return;
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path)
            paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    if (paths.empty())
        return;
    host->m_drag_paths = std::move(paths);
    if (x >= 0 && y >= 0) {
        host->m_drag_x = x;
        host->m_drag_y = y;
    }
    if (!host->m_drag_announced) {
        host->m_drag_announced = true;
        host->emit_drag("drag-enter");
    }
}

void GtkHost::add_operations(OperationRouter& router) {
    add_window_operations(router);
    add_dialog_operations(router);
    add_opener_operations(router);
    add_system_operations(router);
}

void GtkHost::add_window_operations(OperationRouter& router) {
    auto action = [this](void (*body)(GtkWindow*)) {
        return [this, body](const Json&, OperationReply reply) {
            if (m_window != nullptr)
                body(GTK_WINDOW(m_window));
            reply(Reply::result(Json(nullptr)));
        };
    };
    auto query = [this](std::function<Json(GtkHost&, GtkWindow*)> body) {
        return [this, body](const Json&, OperationReply reply) {
            if (m_window == nullptr) {
                reply(Reply::failure("the window is closed"));
                return;
            }
            reply(Reply::result(body(*this, GTK_WINDOW(m_window))));
        };
    };
    router.add("window.minimize", action([](GtkWindow* w) { gtk_window_iconify(w); }));
    router.add("window.maximize", action([](GtkWindow* w) { gtk_window_maximize(w); }));
    router.add("window.unmaximize", action([](GtkWindow* w) { gtk_window_unmaximize(w); }));
    router.add("window.toggle_maximize", action([](GtkWindow* w) {
                   if (gtk_window_is_maximized(w))
                       gtk_window_unmaximize(w);
                   else
                       gtk_window_maximize(w);
               }));
    router.add("window.close", action([](GtkWindow* w) { gtk_window_close(w); }));
    router.add("window.set_close_guard", [this](const Json& args, OperationReply reply) {
        bool guard = false;
        if (!read_args("window.set_close_guard", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("guard", guard); }))
            return;
        m_close_guard = guard;
        reply(Reply::result(Json(nullptr)));
    });
    router.add("window.set_focus", action([](GtkWindow* w) { gtk_window_present(w); }));
    router.add("window.center", action([](GtkWindow* w) {
                   GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
                   if (surface == nullptr)
                       return;
                   GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
                   if (monitor == nullptr)
                       return;
                   GdkRectangle area;
                   gdk_monitor_get_workarea(monitor, &area);
                   GdkRectangle frame;
                   gdk_window_get_frame_extents(surface, &frame);
                   gtk_window_move(w, area.x + (area.width - frame.width) / 2,
                                   area.y + (area.height - frame.height) / 2);
               }));
    router.add("window.start_dragging", action([](GtkWindow* w) {
                   GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
                   if (surface == nullptr)
                       return;
                   GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
                   GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
                   if (pointer == nullptr)
                       return;
                   int x = 0, y = 0;
                   gdk_device_get_position(pointer, nullptr, &x, &y);
                   gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
               }));
    router.add("window.set_size", [this](const Json& args, OperationReply reply) {
        double width = 0, height = 0;
        if (!read_args("window.set_size", args, reply, [&](wire::ArgReader& reader) {
                reader.required("width", width);
                reader.required("height", height);
            }))
            return;
        // Sizes below the minimum are raised to it by GTK; absurd ones are
        // refused rather than handed to the window system.
        constexpr double kLargest = 32767;
        if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > kLargest ||
            height > kLargest) {
            reply(Reply::failure("invalid args for command `window.set_size`: width and height must lie in 1..32767"));
            return;
        }
        if (m_window != nullptr)
            gtk_window_resize(GTK_WINDOW(m_window), static_cast<int>(std::lround(width)),
                              static_cast<int>(std::lround(height)));
        reply(Reply::result(Json(nullptr)));
    });

    router.add("window.inner_size", query([](GtkHost& host, GtkWindow*) {
                   GtkAllocation allocation;
                   gtk_widget_get_allocation(GTK_WIDGET(host.m_view), &allocation);
                   return size_json(allocation.width * host.scale(), allocation.height * host.scale());
               }));
    router.add("window.outer_size", query([](GtkHost& host, GtkWindow* w) {
                   int width = 0, height = 0;
                   gtk_window_get_size(w, &width, &height);
                   return size_json(width * host.scale(), height * host.scale());
               }));
    router.add("window.inner_position", query([](GtkHost& host, GtkWindow*) {
                   int x = 0, y = 0;
                   if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(host.m_view)))
                       gdk_window_get_origin(surface, &x, &y);
                   return position_json(x * host.scale(), y * host.scale());
               }));
    router.add("window.outer_position", query([](GtkHost& host, GtkWindow* w) {
                   int x = 0, y = 0;
                   gtk_window_get_position(w, &x, &y);
                   return position_json(x * host.scale(), y * host.scale());
               }));
    router.add("window.cursor_position", query([](GtkHost& host, GtkWindow* w) {
                   int x = 0, y = 0;
                   GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
                   if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr)
                       gdk_device_get_position(pointer, nullptr, &x, &y);
                   return position_json(x * host.scale(), y * host.scale());
               }));
    router.add("window.scale_factor", query([](GtkHost& host, GtkWindow*) { return Json(host.scale()); }));
    router.add("window.is_maximized",
               query([](GtkHost&, GtkWindow* w) { return Json(gtk_window_is_maximized(w) != 0); }));
    auto state_query = [](GdkWindowState flag) {
        return [flag](GtkHost&, GtkWindow* w) {
            GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
            return Json(surface != nullptr && (gdk_window_get_state(surface) & flag) != 0);
        };
    };
    router.add("window.is_minimized", query(state_query(GDK_WINDOW_STATE_ICONIFIED)));
    router.add("window.is_fullscreen", query(state_query(GDK_WINDOW_STATE_FULLSCREEN)));
    router.add("window.is_focused", query([](GtkHost&, GtkWindow* w) { return Json(gtk_window_is_active(w) != 0); }));
    // The window has no native frame or title bar; the client-side frame
    // that GTK draws only carries the shadow and the resize borders.
    router.add("window.is_decorated", query([](GtkHost&, GtkWindow*) { return Json(false); }));
    router.add("window.is_resizable",
               query([](GtkHost&, GtkWindow* w) { return Json(gtk_window_get_resizable(w) != 0); }));
    router.add("window.is_visible",
               query([](GtkHost&, GtkWindow* w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w)) != 0); }));
    router.add("window.title", query([](GtkHost&, GtkWindow* w) {
                   const char* title = gtk_window_get_title(w);
                   return Json(title != nullptr ? title : "");
               }));
    router.add("window.theme", query([](GtkHost&, GtkWindow*) {
                   GtkSettings* settings = gtk_settings_get_default();
                   gboolean prefer_dark = FALSE;
                   gchar* theme = nullptr;
                   g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
                                nullptr);
                   GCharPtr theme_name(theme);
                   bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name.get(), "-dark"));
                   return Json(dark ? "dark" : "light");
               }));
    router.add("window.current_monitor", query([](GtkHost&, GtkWindow* w) {
                   GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
                   if (surface == nullptr)
                       return Json(nullptr);
                   return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface));
               }));
    router.add("window.primary_monitor", query([](GtkHost&, GtkWindow* w) {
                   GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
                   GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
                   if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
                       monitor = gdk_display_get_monitor(display, 0);
                   return monitor_json(monitor);
               }));
    router.add("window.available_monitors", query([](GtkHost&, GtkWindow* w) {
                   GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
                   Json monitors = Json::array();
                   for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                       monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
                   return monitors;
               }));
}

void GtkHost::add_dialog_operations(OperationRouter& router) {
    if (!m_definition.dialogs)
        return;
    auto message_box = [this](std::string_view operation, bool confirm) {
        return [this, operation = std::string(operation), confirm](const Json& args, OperationReply reply) {
            std::string message;
            std::optional<std::string> title;
            std::optional<std::string> kind;
            if (!read_args(operation, args, reply, [&](wire::ArgReader& reader) {
                    reader.required("message", message);
                    reader.optional("title", title);
                    reader.optional("kind", kind);
                }))
                return;
            GtkMessageType type = confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
            if (kind == "warning")
                type = GTK_MESSAGE_WARNING;
            else if (kind == "error")
                type = GTK_MESSAGE_ERROR;
            GtkWidget* dialog =
                gtk_message_dialog_new(m_window != nullptr ? GTK_WINDOW(m_window) : nullptr,
                                       static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                       type, confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : m_definition.title.c_str());
            auto* pending = new PendingReply{this, std::move(reply), confirm ? "confirm" : ""};
            g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                                 std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
                                 gtk_widget_destroy(GTK_WIDGET(box));
                                 if (pending->detail == "confirm")
                                     pending->reply(Reply::result(Json(response == GTK_RESPONSE_YES)));
                                 else
                                     pending->reply(Reply::result(Json(nullptr)));
                             }),
                             pending);
            gtk_widget_show(dialog);
        };
    };
    router.add("dialog.message", message_box("dialog.message", false));
    router.add("dialog.confirm", message_box("dialog.confirm", true));

    auto file_dialog = [this](std::string_view operation, bool save) {
        return [this, operation = std::string(operation), save](const Json& args, OperationReply reply) {
            std::optional<std::string> title;
            std::optional<std::string> default_path;
            std::optional<bool> multiple;
            std::optional<bool> directory;
            std::optional<std::vector<FileFilter>> filters;
            if (!read_args(operation, args, reply, [&](wire::ArgReader& reader) {
                    reader.optional("title", title);
                    reader.optional("defaultPath", default_path);
                    reader.optional("filters", filters);
                    if (!save) {
                        reader.optional("multiple", multiple);
                        reader.optional("directory", directory);
                    }
                }))
                return;
            GtkFileChooserAction action = save                        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                          : directory.value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                title ? title->c_str() : nullptr, m_window != nullptr ? GTK_WINDOW(m_window) : nullptr, action, nullptr,
                nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
            gtk_file_chooser_set_select_multiple(chooser, multiple.value_or(false) && !save);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (default_path && !default_path->empty()) {
                if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR)) {
                    gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
                } else {
                    GCharPtr folder(g_path_get_dirname(default_path->c_str()));
                    GCharPtr name(g_path_get_basename(default_path->c_str()));
                    if (g_path_is_absolute(default_path->c_str()))
                        gtk_file_chooser_set_current_folder(chooser, folder.get());
                    if (save)
                        gtk_file_chooser_set_current_name(chooser, name.get());
                    else if (g_file_test(default_path->c_str(), G_FILE_TEST_EXISTS))
                        gtk_file_chooser_set_filename(chooser, default_path->c_str());
                }
            }
            for (const auto& filter : filters.value_or(std::vector<FileFilter>{})) {
                GtkFileFilter* gtk_filter = gtk_file_filter_new();
                gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
                for (const auto& extension : filter.extensions) {
                    // Patterns are case-sensitive; accept "PNG" as well as "png".
                    GCharPtr lower(g_ascii_strdown(extension.c_str(), -1));
                    GCharPtr upper(g_ascii_strup(extension.c_str(), -1));
                    gtk_file_filter_add_pattern(gtk_filter, ("*." + std::string(lower.get())).c_str());
                    gtk_file_filter_add_pattern(gtk_filter, ("*." + std::string(upper.get())).c_str());
                }
                gtk_file_chooser_add_filter(chooser, gtk_filter);
            }
            const bool many = multiple.value_or(false) && !save;
            auto* pending = new PendingReply{this, std::move(reply), many ? "many" : ""};
            g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                                 std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
                                 GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
                                 Json result(nullptr);
                                 if (response == GTK_RESPONSE_ACCEPT) {
                                     GSList* names = gtk_file_chooser_get_filenames(chooser);
                                     Json paths = Json::array();
                                     for (GSList* item = names; item != nullptr; item = item->next) {
                                         paths.push_back(static_cast<const char*>(item->data));
                                         g_free(item->data);
                                     }
                                     g_slist_free(names);
                                     if (pending->detail == "many")
                                         result = paths;
                                     else if (!paths.empty())
                                         result = paths.front();
                                 }
                                 g_object_unref(native);
                                 pending->reply(Reply::result(result));
                             }),
                             pending);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        };
    };
    router.add("dialog.open", file_dialog("dialog.open", false));
    router.add("dialog.save", file_dialog("dialog.save", true));
}

void GtkHost::launch_uri(const std::string& url, OperationReply reply) {
    // GLib starts the handler from its desktop entry with an argument vector;
    // no shell ever sees the address. The asynchronous form reports the real
    // failure when nothing can open the address.
    GObjectPtr<GdkAppLaunchContext> launch(gdk_display_get_app_launch_context(
        m_window != nullptr ? gtk_widget_get_display(m_window) : gdk_display_get_default()));
    auto* pending = new PendingReply{this, std::move(reply), url};
    g_app_info_launch_default_for_uri_async(
        url.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                pending->reply(Reply::result(Json(nullptr)));
                return;
            }
            GErrorPtr error(raw);
            pending->reply(Reply::failure("cannot open " + pending->detail + ": " + error->message));
        },
        pending);
}

void GtkHost::reveal_item(const std::string& path, OperationReply reply) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    if (!g_file_query_exists(file.get(), nullptr)) {
        reply(Reply::failure("cannot reveal " + path + ": no such file or folder"));
        return;
    }
    GCharPtr uri(g_file_get_uri(file.get()));
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr bus_error(raw);
    GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    GCharPtr parent_uri(parent ? g_file_get_uri(parent.get()) : g_strdup(uri.get()));
    auto* pending = new PendingReply{this, std::move(reply), parent_uri.get()};
    // Without a session bus, or when no file manager answers on it, the
    // containing folder is opened instead.
    if (bus == nullptr) {
        std::string folder = pending->detail;
        OperationReply saved = std::move(pending->reply);
        delete pending;
        launch_uri(folder, std::move(saved));
        return;
    }
    const gchar* items[] = {uri.get(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<PendingReply*>(data);
            GError* raw = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
            if (value != nullptr) {
                g_variant_unref(value);
                pending->reply(Reply::result(Json(nullptr)));
                delete pending;
                return;
            }
            g_error_free(raw);
            std::string folder = pending->detail;
            OperationReply reply = std::move(pending->reply);
            GtkHost* host = pending->host;
            delete pending;
            host->launch_uri(folder, std::move(reply));
        },
        pending);
    g_object_unref(bus);
}

void GtkHost::add_opener_operations(OperationRouter& router) {
    if (!m_definition.opener)
        return;
    router.add("opener.open_url", [this](const Json& args, OperationReply reply) {
        std::string url;
        if (!read_args("opener.open_url", args, reply, [&](wire::ArgReader& reader) { reader.required("url", url); }))
            return;
        if (!opener_url_allowed(url)) {
            reply(Reply::failure("not allowed: opener.open_url: only http, https, mailto and tel addresses"));
            return;
        }
        launch_uri(url, std::move(reply));
    });
    router.add("opener.reveal_item", [this](const Json& args, OperationReply reply) {
        std::string path;
        if (!read_args("opener.reveal_item", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("path", path); }))
            return;
        reveal_item(path, std::move(reply));
    });
}

void GtkHost::add_system_operations(OperationRouter& router) {
    router.add("app.shell_version", [](const Json&, OperationReply reply) {
        reply(Reply::result(Json("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                                 std::to_string(webkit_get_minor_version()) + "." +
                                 std::to_string(webkit_get_micro_version()))));
    });
    auto folder = [](std::string_view operation, std::optional<GUserDirectory> kind) {
        return [operation = std::string(operation), kind](const Json&, OperationReply reply) {
            const char* path = kind ? g_get_user_special_dir(*kind) : g_get_home_dir();
            if (path == nullptr) {
                reply(Reply::failure(operation + ": the folder is not known on this system"));
                return;
            }
            reply(Reply::result(Json(path)));
        };
    };
    router.add("path.home_dir", folder("path.home_dir", std::nullopt));
    router.add("path.desktop_dir", folder("path.desktop_dir", G_USER_DIRECTORY_DESKTOP));
    router.add("path.document_dir", folder("path.document_dir", G_USER_DIRECTORY_DOCUMENTS));
    router.add("path.download_dir", folder("path.download_dir", G_USER_DIRECTORY_DOWNLOAD));
    router.add("path.picture_dir", folder("path.picture_dir", G_USER_DIRECTORY_PICTURES));
    router.add("path.temp_dir", [](const Json&, OperationReply reply) { reply(Reply::result(Json(g_get_tmp_dir()))); });
}

}  // namespace

Result<std::unique_ptr<Host>> make_gtk_host(const std::string& program_id, const std::string& app_name) {
    // The program name becomes the window class, which the desktop file's
    // StartupWMClass matches.
    g_set_prgname(program_id.c_str());
    g_set_application_name(app_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return Unexpected(Failure{"cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)"});
    return std::unique_ptr<Host>(new GtkHost());
}

}  // namespace vantilo::shell
