// Native dialogs on GTK: message boxes, and the file chooser through the
// desktop's portal where there is one (GtkFileChooserNative).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_host.h"

namespace vantilo::shell::gtk {

namespace {

GtkMessageType message_type(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Info: return GTK_MESSAGE_INFO;
    case MessageIcon::Question: return GTK_MESSAGE_QUESTION;
    case MessageIcon::Warning: return GTK_MESSAGE_WARNING;
    case MessageIcon::Error: return GTK_MESSAGE_ERROR;
    }
    // Reached only by a value outside the enumerators.
    return GTK_MESSAGE_INFO;
}

GtkFileChooserAction chooser_action(FileDialogMode mode) {
    switch (mode) {
    case FileDialogMode::OpenFile: return GTK_FILE_CHOOSER_ACTION_OPEN;
    case FileDialogMode::OpenFolder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileDialogMode::Save: return GTK_FILE_CHOOSER_ACTION_SAVE;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// Starts the chooser in the default path's folder; a file there is given as
// the name to save under, or selected when it exists.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    // An existing folder is opened as it is, with no name suggested, even when saving.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // For "/home/me/out.png" these are "/home/me" and "out.png"; GLib allocates both strings and
    // GCharPtr frees them.
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    GCharPtr name(g_path_get_basename(path.c_str()));
    // A bare "out.png" has the dirname ".", which says nothing useful about where to start, so the
    // chooser keeps its own folder and only the name is used.
    if (g_path_is_absolute(path.c_str()))
        gtk_file_chooser_set_current_folder(chooser, folder.get());
    // GTK accepts a suggested name only in save mode, and there the file need not exist yet.
    if (save)
        gtk_file_chooser_set_current_name(chooser, name.get());
    else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
        gtk_file_chooser_set_filename(chooser, path.c_str());
}

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
        // Patterns are case-sensitive; accept "PNG" as well as "png".
        GCharPtr lower(g_ascii_strdown(extension.c_str(), -1));
        GCharPtr upper(g_ascii_strup(extension.c_str(), -1));
        // "png" and "PNG" both yield the patterns "*.png" and "*.PNG".
        gtk_file_filter_add_pattern(gtk_filter, ("*." + std::string(lower.get())).c_str());
        gtk_file_filter_add_pattern(gtk_filter, ("*." + std::string(upper.get())).c_str());
    }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
}

}  // namespace

// Returns as soon as the box is shown; `done` is called later from the GTK main loop. It gets true
// only for the Yes button: No, OK and closing the box all give false.
void GtkHost::message_box(const MessageBoxRequest& request, std::function<void(bool yes)> done) {
    // The message goes through "%s" because GTK reads this argument as a printf format, and a text
    // such as "100% done" would be misread.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(request.icon), request.buttons == MessageButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK,
        "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // Owned by the response handler, which runs once.
    auto* pending = new std::function<void(bool)>(std::move(done));
    // A GTK callback is a plain function pointer, so the lambda captures nothing and `done`
    // travels as the user data.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                         std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
                         // The box goes away before `done` runs, so a callback that opens another
                         // dialog does not stack it on this one.
                         gtk_widget_destroy(GTK_WIDGET(box));
                         (*done)(response == GTK_RESPONSE_YES);
                     }),
                     pending);
    gtk_widget_show(dialog);
}

// Also returns at once. `done` later receives the chosen paths, or nullopt for any response but
// accept.
void GtkHost::file_dialog(const FileDialogRequest& request, FileDialogDone done) {
    const bool save = request.mode == FileDialogMode::Save;
    // The native chooser is not a widget: the reference returned here keeps it alive until the
    // response handler drops it. Null labels select GTK's default button texts.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title ? request.title->c_str() : nullptr, parent_window(),
                                    chooser_action(request.mode), nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // GTK does not support several files in save mode, so `multiple` is ignored there.
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && !save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.default_path && !request.default_path->empty())
        apply_default_path(chooser, *request.default_path, save);
    for (const auto& filter : request.filters)
        add_filter(chooser, filter);
    // Owned by the response handler, which runs once.
    auto* pending = new FileDialogDone(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         // Takes ownership first, so the callback is freed on leaving the handler,
                         // whatever the response.
                         std::unique_ptr<FileDialogDone> done(static_cast<FileDialogDone*>(data));
                         // Stays empty unless accepted, which keeps a cancel distinct from a list
                         // of paths.
                         std::optional<std::vector<std::string>> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             chosen.emplace();
                             // The caller owns both the list and its strings: each name is copied
                             // and freed, then the list itself.
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                             for (GSList* item = names; item != nullptr; item = item->next) {
                                 chosen->emplace_back(static_cast<const char*>(item->data));
                                 g_free(item->data);
                             }
                             g_slist_free(names);
                         }
                         // Only after the names have been read, since this may destroy the chooser
                         // they come from.
                         g_object_unref(native);
                         (*done)(std::move(chosen));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vantilo::shell::gtk
