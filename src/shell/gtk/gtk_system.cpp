// The system around the window on GTK: addresses handed to their default
// handler, items shown in the file manager, the user's folders and the web
// engine's version.

#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/gtk_host.h"

namespace vantilo::shell::gtk {

namespace {

// One launch waiting for GLib's answer, owned by the callback that fires once.
struct PendingLaunch {
    GtkHost* host;
    LaunchDone done;
    std::string target;  // what is handed to the system
};

}  // namespace

void GtkHost::open_url(const std::string& url, LaunchDone done) {
    // GLib starts the handler from its desktop entry with an argument vector;
    // no shell ever sees the address. The asynchronous form reports the real
    // failure when nothing can open the address.
    GObjectPtr<GdkAppLaunchContext> launch(gdk_display_get_app_launch_context(display()));
    auto* pending = new PendingLaunch{this, std::move(done), url};
    g_app_info_launch_default_for_uri_async(
        url.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                pending->done({});
                return;
            }
            GErrorPtr error(raw);
            pending->done(Unexpected(LaunchFailure{pending->target, error->message}));
        },
        pending);
}

void GtkHost::reveal_item(const std::string& path, LaunchDone done) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr bus_error(raw);
    GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    GCharPtr parent_uri(parent ? g_file_get_uri(parent.get()) : g_strdup(uri.get()));
    // Without a session bus, or when no file manager answers on it, the
    // containing folder is opened instead.
    if (bus == nullptr) {
        open_url(parent_uri.get(), std::move(done));
        return;
    }
    auto* pending = new PendingLaunch{this, std::move(done), parent_uri.get()};
    const gchar* items[] = {uri.get(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
            GError* raw = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
            if (value != nullptr) {
                g_variant_unref(value);
                pending->done({});
                return;
            }
            g_error_free(raw);
            pending->host->open_url(pending->target, std::move(pending->done));
        },
        pending);
    g_object_unref(bus);
}

std::optional<std::string> GtkHost::user_folder(UserFolder folder) {
    const char* path = nullptr;
    switch (folder) {
    case UserFolder::Home: path = g_get_home_dir(); break;
    case UserFolder::Desktop: path = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); break;
    case UserFolder::Documents: path = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); break;
    case UserFolder::Downloads: path = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); break;
    case UserFolder::Pictures: path = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); break;
    case UserFolder::Temp: path = g_get_tmp_dir(); break;
    }
    if (path == nullptr)
        return std::nullopt;
    return std::string(path);
}

std::string GtkHost::engine_version() {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

}  // namespace vantilo::shell::gtk
