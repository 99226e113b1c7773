#pragma once
// What the window may show, take and open: the checks behind everything the
// host reports. A host passes on what its web view tells it and does what
// these hooks answer, so a second host cannot leave a check out.

#include <functional>
#include <string>
#include <string_view>

#include "shell/host.h"
#include "shell/window_operations.h"

namespace vantilo::shell {

// Where the checked reports go.
struct PageHandlers {
    // A request to the content scheme, on the app's own origin.
    std::function<void(std::string_view path, ServeResponder respond)> serve;
    // A message from the page on the allowed origin.
    std::function<void(std::string_view body)> message;
    // An event of the window for the page ("close-requested", file drags).
    std::function<void(std::string_view event, std::string payload_json)> window_event;
};

// The answer to a content request off the app's origin.
ServedFile content_not_found();

// True when the link the page asked to open in a new window goes to the
// system's handler: the opener is registered, the user clicked it with the
// primary button and no Alt, Super or Meta, and the address is one the
// opener may open.
bool hands_link_to_system(const WindowDefinition& window, const NewWindowRequest& request);

// The hooks for the host of `window`:
// - a content request is served only on "content_scheme://content_host", and
//   answered content_not_found() otherwise;
// - a message is taken only while the view shows the allowed origin;
// - the view navigates only within the allowed origin;
// - a new window is never opened; hands_link_to_system() links go to the
//   system's handler;
// - the window system's close is handed to the page ("close-requested")
//   while `guard` is set;
// - file drags become the page's "drag-enter", "drag-drop" and "drag-leave".
// `host` and `guard` must outlive the hooks.
HostHooks checked_hooks(const WindowDefinition& window, Host& host, const CloseGuard& guard, PageHandlers page);

}  // namespace vantilo::shell
