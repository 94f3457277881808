// Folder chooser, file choosers and alerts. Each answers once, on the main thread; closing one counts as
// cancelling it.
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {
namespace fs = std::filesystem;

void GtkDesktop::chooseFolder(const FolderPanelOptions& options,
                              std::function<void(std::optional<fs::path>)> completion) {
    // Free-standing, not attached to the window. GTK's chooser has no message line: the
    // message becomes its title.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.message.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        options.prompt.c_str(), "Cancel");
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), options.canCreateDirectories);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    auto* done = new std::function<void(std::optional<fs::path>)>(std::move(completion));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         std::unique_ptr<std::function<void(std::optional<fs::path>)>> fn(
                             static_cast<std::function<void(std::optional<fs::path>)>*>(data));
                         std::optional<fs::path> folder;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                             if (file) {
                                 char* path = g_file_get_path(file);
                                 if (path) folder = fs::path(path);
                                 g_free(path);
                                 g_object_unref(file);
                             }
                         }
                         g_object_unref(dialog);
                         (*fn)(folder);
                     }),
                     done);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

// A native chooser modal for parent; done gets the chooser on Accept, nothing otherwise, and
// the chooser is released after it.
void runChooser(GtkFileChooserNative* chooser, std::function<void(GtkFileChooser*)> done) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* fn = new std::function<void(GtkFileChooser*)>(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         std::unique_ptr<std::function<void(GtkFileChooser*)>> done(
                             static_cast<std::function<void(GtkFileChooser*)>*>(data));
                         (*done)(response == GTK_RESPONSE_ACCEPT ? GTK_FILE_CHOOSER(dialog) : nullptr);
                         g_object_unref(dialog);
                     }),
                     fn);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::optional<fs::path> pathOf(GFile* file) {
    if (!file) return std::nullopt;
    char* path = g_file_get_path(file);
    std::optional<fs::path> result;
    if (path) result = fs::path(path);
    g_free(path);
    return result;
}

}  // namespace

void GtkDesktop::chooseFiles(const OpenPanelOptions& options,
                             std::function<void(std::optional<std::vector<fs::path>>)> completion) {
    // The open action picks files only; folders can be entered but not chosen.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Open", window_ ? window_->gtkWindow() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.allowsMultipleSelection);
    runChooser(chooser, [completion = std::move(completion)](GtkFileChooser* accepted) {
        if (!accepted) return completion(std::nullopt);
        std::vector<fs::path> paths;
        GListModel* files = gtk_file_chooser_get_files(accepted);
        for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            auto* file = G_FILE(g_list_model_get_item(files, i));
            if (auto path = pathOf(file)) paths.push_back(std::move(*path));
            g_object_unref(file);
        }
        g_object_unref(files);
        completion(std::move(paths));
    });
}

void GtkDesktop::chooseSaveLocation(const SavePanelOptions& options,
                                    std::function<void(std::optional<fs::path>)> completion) {
    // GTK 4's save chooser always asks before replacing an existing file.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Save", window_ ? window_->gtkWindow() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), options.canCreateDirectories);
    if (!options.nameFieldStringValue.empty())
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.nameFieldStringValue.c_str());
    runChooser(chooser, [completion = std::move(completion)](GtkFileChooser* accepted) {
        if (!accepted) return completion(std::nullopt);
        GFile* file = gtk_file_chooser_get_file(accepted);
        auto path = pathOf(file);
        if (file) g_object_unref(file);
        completion(path);
    });
}

void GtkDesktop::runAlert(const AlertOptions& options, std::function<void(int)> completion) {
    // Without a parent the dialog is modal for the whole application: GTK blocks input to every
    // other window of it while the dialog is up.
    GtkWindow* parent = options.modalForWindow && window_ ? window_->gtkWindow() : nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               options.messageText.c_str());
    if (!options.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 options.informativeText.c_str());
    std::vector<std::string> buttons = options.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    for (size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), kAlertFirstButton + static_cast<int>(i));
    // Return answers the first button: it is the dialog's default widget, and it also gets the
    // initial focus, since Return goes to the focused widget before the default one and GTK
    // would otherwise focus whatever its focus chain reaches first.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAlertFirstButton);
    GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kAlertFirstButton);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_focus(GTK_WINDOW(dialog), first);
    // Window lists and assistive tools name the alert by its message.
    gtk_window_set_title(GTK_WINDOW(dialog), options.messageText.c_str());
    auto* done = new std::function<void(int)>(std::move(completion));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         std::unique_ptr<std::function<void(int)>> fn(static_cast<std::function<void(int)>*>(data));
                         gtk_window_destroy(GTK_WINDOW(d));
                         // Closing the dialog answers none of its buttons.
                         (*fn)(response >= kAlertFirstButton ? response : 0);
                     }),
                     done);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quor::gtk
