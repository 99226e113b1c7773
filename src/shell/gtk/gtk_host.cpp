// The GTK 3 + WebKitGTK host: the window and its web view, the content
// scheme, the page's messages, navigation, file drags and the event loop.
// What the view reports goes to the hooks, which decide; this file only
// carries their answers out.

#include <glob.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_host.h"

namespace vantilo::shell {
namespace gtk {

namespace {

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

}  // namespace

GtkHost::~GtkHost() {
    if (m_window != nullptr)
        gtk_widget_destroy(m_window);
}

Result<void> GtkHost::create_window(const WindowDefinition& definition, HostHooks hooks) {
    m_definition = definition;
    m_hooks = std::move(hooks);
    m_ui_thread = std::this_thread::get_id();

    WebKitWebContext* context = webkit_web_context_get_default();
    // One page from the app's own scheme, whose pictures the page keeps in a
    // bounded cache of its own: WebKit's memory cache would only hold second
    // copies of tiles and served files.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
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

namespace {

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

}  // namespace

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
    auto pending = std::make_shared<SchemeRequest>(*host, request);
    host->m_hooks.serve(uri != nullptr && path != nullptr ? uri : "", path != nullptr ? path : "",
                        [pending](ServedFile file) { pending->answer(std::move(file)); });
}

void GtkHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    // WebKitGTK does not say which page or frame sent a message; the hook
    // goes by the address the view shows.
    const char* shown = host->m_view != nullptr ? webkit_web_view_get_uri(host->m_view) : nullptr;
    GCharPtr text(jsc_value_to_string(value));
    host->m_hooks.message(shown != nullptr ? shown : "", text.get());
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
        if (host->m_hooks.navigate(target))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A new window is never opened; the hook decides whether the address goes
    // to the system's handler.
    webkit_policy_decision_ignore(decision);
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    NewWindowRequest request;
    request.url = target;
    request.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    request.mouse_button = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
    request.modifier_keys = (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0;
    host->m_hooks.new_window(request);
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
    return host->m_hooks.close_requested() ? FALSE : TRUE;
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
void GtkHost::report_drag(DragPhase phase) {
    FileDrag drag;
    drag.phase = phase;
    if (phase != DragPhase::Leave)
        drag.paths = m_drag_paths;
    drag.position = PixelPosition{m_drag_x, m_drag_y};
    m_hooks.file_drag(drag);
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
                host->report_drag(DragPhase::Leave);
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
        host->report_drag(DragPhase::Drop);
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
        host->report_drag(DragPhase::Enter);
    }
}

}  // namespace gtk

Result<std::unique_ptr<Host>> make_gtk_host(const std::string& program_id, const std::string& app_name) {
    // The program name becomes the window class, which the desktop file's
    // StartupWMClass matches.
    g_set_prgname(program_id.c_str());
    g_set_application_name(app_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return Unexpected(Failure{"cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)"});
    return std::unique_ptr<Host>(new gtk::GtkHost());
}

}  // namespace vantilo::shell
