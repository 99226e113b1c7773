#include "shell/page_policy.h"

#include <memory>
#include <utility>

#include "shell/system_operations.h"
#include "shell/url_policy.h"

namespace vantilo::shell {

namespace {

std::string drag_event_name(DragPhase phase) {
    switch (phase) {
    case DragPhase::Enter: return "drag-enter";
    case DragPhase::Drop: return "drag-drop";
    case DragPhase::Leave: return "drag-leave";
    }
    return "drag-leave";
}

std::string drag_payload(const FileDrag& drag) {
    if (drag.phase == DragPhase::Leave)
        return "null";
    Json paths = Json::array();
    for (const auto& path : drag.paths)
        paths.push_back(path);
    return to_compact_text(Json{{"paths", paths}, {"position", position_json(drag.position)}});
}

}  // namespace

ServedFile content_not_found() { return ServedFile{404, "text/plain; charset=utf-8", "not found", {}}; }

bool hands_link_to_system(const WindowDefinition& window, const NewWindowRequest& request) {
    return window.opener && request.link_click && request.mouse_button == 1 && !request.modifier_keys &&
           opener_url_allowed(request.url);
}

HostHooks checked_hooks(const WindowDefinition& window, Host& host, const CloseGuard& guard, PageHandlers page) {
    auto handlers = std::make_shared<PageHandlers>(std::move(page));
    const std::string content_origin = window.content_scheme + "://" + window.content_host;
    const std::string allowed_origin = window.allowed_origin;

    HostHooks hooks;
    hooks.serve = [handlers, content_origin](std::string_view uri, std::string_view path, ServeResponder respond) {
        if (!is_same_origin(uri, content_origin)) {
            respond(content_not_found());
            return;
        }
        handlers->serve(path, std::move(respond));
    };
    // The host's web view may not say which page or frame sent a message. The
    // bridge script is injected only into the allowed origin, and a message
    // is taken only while the view shows that origin.
    hooks.message = [handlers, allowed_origin](std::string_view shown_uri, std::string_view body) {
        if (is_same_origin(shown_uri, allowed_origin))
            handlers->message(body);
    };
    // The view only ever shows the app's own content.
    hooks.navigate = [allowed_origin](std::string_view uri) { return is_same_origin(uri, allowed_origin); };
    hooks.new_window = [window, &host](const NewWindowRequest& request) {
        if (hands_link_to_system(window, request))
            open_allowed_url(host, request.url, [](Reply) {});
    };
    hooks.close_requested = [handlers, &guard]() {
        if (!guard.guarded())
            return true;
        // The page asks the user and closes the window itself if they agree.
        handlers->window_event("close-requested", "null");
        return false;
    };
    hooks.file_drag = [handlers](const FileDrag& drag) {
        handlers->window_event(drag_event_name(drag.phase), drag_payload(drag));
    };
    return hooks;
}

}  // namespace vantilo::shell
