/*
 * Connects the page's window requests to host calls through small adapters: `action` for commands
 * without arguments, `query` for values, and `state_query`, built on `query`, for single flags of
 * the window state. The adapters test whether the window is open at each request, not at
 * registration, because it can close in between. Operations that take arguments have handlers of
 * their own. Every handler replies before it returns, so the null of an action means that the
 * request was taken, not that the window has changed.
 */
#include "shell/window_operations.h"

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "bridge/args.h"

namespace vantilo::shell {

namespace {

// Window actions take no arguments; a closed window is left alone.
OperationHandler action(Host& host, void (*body)(Host&)) {
    // `body` is a plain function pointer, so the lambdas passed for it cannot capture and must
    // reach the window through their Host parameter. The reply follows the body, which means that
    // window.close is answered after h.close() has returned.
    return [&host, body](const Json&, OperationReply reply) {
        if (host.window_open())
            body(host);
        reply(Reply::result(Json(nullptr)));
    };
}

// A closed window is a failure here, because null is already a real answer for a query: it stands
// for no monitor. `body` is a std::function, unlike in `action`, since state_query passes a lambda
// that captures its flag.
OperationHandler query(Host& host, std::function<Json(Host&)> body) {
    return [&host, body = std::move(body)](const Json&, OperationReply reply) {
        if (!host.window_open()) {
            reply(Reply::failure(std::string(kWindowClosedText)));
            return;
        }
        reply(Reply::result(body(host)));
    };
}

// `flag` is a pointer to a member, so one body serves all the flags: &WindowState::focused makes
// it read window_state().focused. The state is fetched anew for each request.
OperationHandler state_query(Host& host, bool WindowState::*flag) {
    return query(host, [flag](Host& h) { return Json(h.window_state().*flag); });
}

void set_size(Host& host, const Json& args, const OperationReply& reply) {
    double width = 0, height = 0;
    if (!read_args("window.set_size", args, reply, [&](wire::ArgReader& reader) {
            reader.required("width", width);
            reader.required("height", height);
        }))
        return;
    // Sizes below the minimum are raised to it by the window system; absurd
    // ones are refused rather than handed to it.
    constexpr double kLargest = 32767;
    // NaN makes all the comparisons false, so without the isfinite tests it would pass and reach
    // lround. The range is tested before rounding: 0.6 is refused although it would round to 1,
    // and 32767.4 is refused too, while 800.5 passes and becomes 801. The limits also keep the
    // casts to int in range.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > kLargest ||
        height > kLargest) {
        reply(Reply::failure("invalid args for command `window.set_size`: width and height must lie in 1..32767"));
        return;
    }
    // The size has been checked by now, so a bad one fails even when the window is closed, while a
    // good one is then answered with null and has no effect.
    if (host.window_open())
        host.set_size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    reply(Reply::result(Json(nullptr)));
}

}  // namespace

Json size_json(PixelSize size) { return Json{{"width", size.width}, {"height", size.height}}; }

Json position_json(PixelPosition position) { return Json{{"x", position.x}, {"y", position.y}}; }

// Null can appear at two levels: without a monitor the whole answer is null, while a monitor
// without a name keeps all four keys and has null only under `name`.
Json monitor_json(const std::optional<MonitorInfo>& monitor) {
    if (!monitor)
        return Json(nullptr);
    return Json{{"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
                {"size", size_json(monitor->size)},
                {"position", position_json(monitor->position)},
                {"scaleFactor", monitor->scale_factor}};
}

void add_window_operations(OperationRouter& router, Host& host, CloseGuard& guard) {
    router.add("window.minimize", action(host, [](Host& h) { h.minimize(); }));
    router.add("window.maximize", action(host, [](Host& h) { h.maximize(); }));
    router.add("window.unmaximize", action(host, [](Host& h) { h.unmaximize(); }));
    // The choice follows the state the host reports at the time of the request, not the page's
    // last command, so a window maximized by other means is restored as well.
    router.add("window.toggle_maximize", action(host, [](Host& h) {
                   if (h.window_state().maximized)
                       h.unmaximize();
                   else
                       h.maximize();
               }));
    router.add("window.close", action(host, [](Host& h) { h.close(); }));
    router.add("window.set_focus", action(host, [](Host& h) { h.focus(); }));
    router.add("window.center", action(host, [](Host& h) { h.center(); }));
    router.add("window.start_dragging", action(host, [](Host& h) { h.start_dragging(); }));
    // Only stores the flag in the shared guard. It does not depend on the window, so unlike the
    // actions it takes effect without an open test.
    router.add("window.set_close_guard", [&guard](const Json& args, OperationReply reply) {
        bool guarded = false;
        if (!read_args("window.set_close_guard", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("guard", guarded); }))
            return;
        guard.set(guarded);
        reply(Reply::result(Json(nullptr)));
    });
    router.add("window.set_size",
               [&host](const Json& args, OperationReply reply) { set_size(host, args, std::move(reply)); });

    router.add("window.inner_size", query(host, [](Host& h) { return size_json(h.inner_size()); }));
    router.add("window.outer_size", query(host, [](Host& h) { return size_json(h.outer_size()); }));
    router.add("window.inner_position", query(host, [](Host& h) { return position_json(h.inner_position()); }));
    router.add("window.outer_position", query(host, [](Host& h) { return position_json(h.outer_position()); }));
    router.add("window.cursor_position", query(host, [](Host& h) { return position_json(h.cursor_position()); }));
    router.add("window.scale_factor", query(host, [](Host& h) { return Json(h.scale_factor()); }));
    router.add("window.is_maximized", state_query(host, &WindowState::maximized));
    router.add("window.is_minimized", state_query(host, &WindowState::minimized));
    router.add("window.is_fullscreen", state_query(host, &WindowState::fullscreen));
    router.add("window.is_focused", state_query(host, &WindowState::focused));
    router.add("window.is_decorated", state_query(host, &WindowState::decorated));
    router.add("window.is_resizable", state_query(host, &WindowState::resizable));
    router.add("window.is_visible", state_query(host, &WindowState::visible));
    router.add("window.title", query(host, [](Host& h) { return Json(h.title()); }));
    // Any theme other than Dark is answered as "light".
    router.add("window.theme", query(host, [](Host& h) { return Json(h.theme() == Theme::Dark ? "dark" : "light"); }));
    router.add("window.current_monitor", query(host, [](Host& h) { return monitor_json(h.current_monitor()); }));
    router.add("window.primary_monitor", query(host, [](Host& h) { return monitor_json(h.primary_monitor()); }));
    // Entries have the same form as the answer of window.current_monitor; if the host lists no
    // monitors, the answer is an empty array, not null.
    router.add("window.available_monitors", query(host, [](Host& h) {
                   Json monitors = Json::array();
                   for (const auto& monitor : h.monitors())
                       monitors.push_back(monitor_json(monitor));
                   return monitors;
               }));
}

}  // namespace vantilo::shell
