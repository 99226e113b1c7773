#pragma once
// The window's operations (window.*): their arguments, replies and failure
// texts, on top of the host's typed window calls. Every host answers them the
// same way because none of this is the host's to write.

#include <optional>
#include <string_view>

#include "shell/host.h"
#include "shell/operations.h"

namespace vantilo::shell {

// Whether a close asked for by the window system is handed to the page
// (window.set_close_guard): set by the page while closing would lose work it
// must ask about, such as a running export.
class CloseGuard {
public:
    void set(bool guarded) { m_guarded = guarded; }
    bool guarded() const { return m_guarded; }

private:
    bool m_guarded = false;
};

// What a window query answers once the window has closed.
inline constexpr std::string_view kWindowClosedText = "the window is closed";

// Adds window.*. Actions answer null, and do nothing once the window has
// closed; queries answer their value, or fail with kWindowClosedText. `host`
// and `guard` must outlive the router.
void add_window_operations(OperationRouter& router, Host& host, CloseGuard& guard);

// {"width": w, "height": h}, {"x": x, "y": y}, and a monitor (null for none)
// as {"name", "size", "position", "scaleFactor"}.
Json size_json(PixelSize size);
Json position_json(PixelPosition position);
Json monitor_json(const std::optional<MonitorInfo>& monitor);

}  // namespace vantilo::shell
