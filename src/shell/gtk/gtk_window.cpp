// The window's state and actions on GTK. Sizes and positions go out in
// physical pixels: GTK's logical ones times the scale factor.

#include <string>
#include <vector>

#include "shell/gtk/gtk_host.h"

namespace vantilo::shell::gtk {

namespace {

// Carries out window actions and answers window queries by calling GTK and GDK at the moment of
// the call, with no state cached here. The methods use m_window without a null check, so they may
// run only after create_window and before on_destroy clears it; window_open() tells which. The
// GdkWindow underneath exists only once the widget is realized, so methods that need it return
// early or fall back to zeros. The monitor queries share one helper, which turns a null monitor
// into an empty optional.
std::optional<MonitorInfo> monitor_info(GdkMonitor* monitor) {
    if (monitor == nullptr)
        return std::nullopt;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    MonitorInfo info;
    if (model != nullptr)
        info.name = model;
    // Scaled by the monitor's own factor, not the window's: 1920x1080 logical at scale 2 becomes
    // 3840x2160.
    info.size = PixelSize{geometry.width * scale, geometry.height * scale};
    info.position = PixelPosition{geometry.x * scale, geometry.y * scale};
    info.scale_factor = scale;
    return info;
}

}  // namespace

void GtkHost::minimize() { gtk_window_iconify(GTK_WINDOW(m_window)); }

void GtkHost::maximize() { gtk_window_maximize(GTK_WINDOW(m_window)); }

void GtkHost::unmaximize() { gtk_window_unmaximize(GTK_WINDOW(m_window)); }

// This goes through delete-event, so on_delete still asks the close_requested hook, which can keep
// the window open.
void GtkHost::close() { gtk_window_close(GTK_WINDOW(m_window)); }

void GtkHost::focus() { gtk_window_present(GTK_WINDOW(m_window)); }

void GtkHost::center() {
    GdkWindow* surface = gtk_widget_get_window(m_window);
    if (surface == nullptr)
        return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
    if (monitor == nullptr)
        return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    // All these values are logical pixels, so no scale is applied. A 1200x800 frame in a 1920x1040
    // work area starting at (0, 40) goes to x = 360, y = 40 + 120 = 160.
    gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - frame.width) / 2,
                    area.y + (area.height - frame.height) / 2);
}

void GtkHost::start_dragging() {
    GdkWindow* surface = gtk_widget_get_window(m_window);
    if (surface == nullptr)
        return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The move is given the primary button and the pointer's present root position because no
    // button event is at hand here; GDK_CURRENT_TIME stands in for its timestamp.
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, x, y, GDK_CURRENT_TIME);
}

// Takes logical pixels, unlike the sizes reported below: at scale 2, 800x600 set here reads back
// as 1600x1200 from outer_size once applied.
void GtkHost::set_size(int width, int height) { gtk_window_resize(GTK_WINDOW(m_window), width, height); }

WindowState GtkHost::window_state() {
    GtkWindow* window = GTK_WINDOW(m_window);
    GdkWindow* surface = gtk_widget_get_window(m_window);
    // Without a GdkWindow the flags are empty, so minimized and fullscreen come out false.
    const GdkWindowState flags = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
    WindowState state;
    state.maximized = gtk_window_is_maximized(window) != 0;
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.focused = gtk_window_is_active(window) != 0;
    // The window has no native frame or title bar; the client-side frame
    // that GTK draws only carries the shadow and the resize borders.
    state.decorated = false;
    state.resizable = gtk_window_get_resizable(window) != 0;
    state.visible = gtk_widget_get_visible(m_window) != 0;
    return state;
}

// Measures the view's allocation, so the client-side frame around it is not counted.
PixelSize GtkHost::inner_size() {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(m_view), &allocation);
    return PixelSize{allocation.width * scale(), allocation.height * scale()};
}

PixelSize GtkHost::outer_size() {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    return PixelSize{width * scale(), height * scale()};
}

PixelPosition GtkHost::inner_position() {
    int x = 0, y = 0;
    // The origin is in root coordinates; an unrealized view leaves (0, 0).
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_view)))
        gdk_window_get_origin(surface, &x, &y);
    return PixelPosition{x * scale(), y * scale()};
}

PixelPosition GtkHost::outer_position() {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    return PixelPosition{x * scale(), y * scale()};
}

// Uses the window's scale, as inner_position does, so the two can be subtracted to place the
// pointer within the view.
PixelPosition GtkHost::cursor_position() {
    int x = 0, y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
    if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_device_get_position(pointer, nullptr, &x, &y);
    return PixelPosition{x * scale(), y * scale()};
}

int GtkHost::scale_factor() { return scale(); }

std::string GtkHost::title() {
    const char* title = gtk_window_get_title(GTK_WINDOW(m_window));
    return title != nullptr ? title : "";
}

Theme GtkHost::theme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get returns a copy of the theme name, which GCharPtr frees.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    GCharPtr theme_name(theme);
    // Either sign is enough: "Adwaita-dark" counts as dark even when the preference is off.
    const bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name.get(), "-dark"));
    return dark ? Theme::Dark : Theme::Light;
}

std::optional<MonitorInfo> GtkHost::current_monitor() {
    GdkWindow* surface = gtk_widget_get_window(m_window);
    if (surface == nullptr)
        return std::nullopt;
    return monitor_info(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface));
}

std::optional<MonitorInfo> GtkHost::primary_monitor() {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays, such as Wayland ones, name no primary monitor; the first one then stands in.
    // With no monitors at all the result is empty.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor_info(monitor);
}

std::vector<MonitorInfo> GtkHost::monitors() {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    std::vector<MonitorInfo> found;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (auto monitor = monitor_info(gdk_display_get_monitor(display, i)))
            found.push_back(*monitor);
    return found;
}

}  // namespace vantilo::shell::gtk
