// Folder chooser, file choosers, alerts and prompts. Each answers once, on the main thread;
// closing one counts as cancelling it.
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> pathOf(GFile* file) {
    if (!file) return std::nullopt;
    char* path = g_file_get_path(file);
    std::optional<fs::path> result;
    if (path) result = fs::path(path);
    g_free(path);
    return result;
}

// The local paths of a list of GFiles.
std::vector<fs::path> pathsOf(GListModel* files) {
    std::vector<fs::path> paths;
    for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
        auto* file = G_FILE(g_list_model_get_item(files, i));
        if (auto path = pathOf(file)) paths.push_back(std::move(*path));
        g_object_unref(file);
    }
    return paths;
}

// A dialog button named once: GTK 4.8 joins the name its label child gives it by relation to
// the same text given as its label ("OK OK", "_Save Save"). The name is the text as shown,
// without the mnemonic's underscore.
void addButton(GtkWidget* dialog, const std::string& text, int response) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), text.c_str(), response);
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 1 < text.size()) ++i;  // "__" shows one underscore
        shown += text[i];
    }
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, shown.c_str(), -1);
}

}  // namespace

#if GTK_CHECK_VERSION(4, 10, 0)

// GtkFileDialog, which replaces GtkFileChooserNative from GTK 4.10 on: the desktop's file
// chooser portal where there is one, GTK's own chooser otherwise. It always lets the user make
// folders, which every caller asks for anyway.

namespace {

using FileDialogStart = void (*)(GtkFileDialog*, GtkWindow*, GCancellable*, GAsyncReadyCallback, gpointer);

// A dialog with its title and accept button; modal for parent when there is one.
GtkFileDialog* newFileDialog(const std::string& title, const std::string& accept, GtkWindow* parent) {
    GtkFileDialog* dialog = gtk_file_dialog_new();
    gtk_file_dialog_set_title(dialog, title.c_str());
    gtk_file_dialog_set_accept_label(dialog, accept.c_str());
    gtk_file_dialog_set_modal(dialog, parent != nullptr);
    return dialog;
}

// Shows the dialog through start and hands finished the dialog and the outcome once it ends,
// accepted, cancelled or failed alike; the dialog is released after.
void runFileDialog(GtkFileDialog* dialog, FileDialogStart start, GtkWindow* parent, GCancellable* cancellable,
                   std::function<void(GtkFileDialog*, GAsyncResult*)> finished) {
    using Finished = std::function<void(GtkFileDialog*, GAsyncResult*)>;
    start(dialog, parent, cancellable, +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Finished> fn(static_cast<Finished*>(data));
        (*fn)(GTK_FILE_DIALOG(source), result);
        g_object_unref(source);
    }, new Finished(std::move(finished)));
}

}  // namespace

GCancellable* GtkDesktop::fileDialogCancellable() {
    if (!fileDialogs_) fileDialogs_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    return fileDialogs_.get();
}

void GtkDesktop::cancelFileDialogs() {
    // Dialogs started later get a cancellable of their own.
    if (auto cancelled = std::exchange(fileDialogs_, {})) g_cancellable_cancel(cancelled.get());
}

void GtkDesktop::chooseFolder(const FolderPanelOptions& options,
                              std::function<void(std::optional<fs::path>)> completion) {
    // Free-standing, not attached to the window. GTK's chooser has no message line: the
    // message becomes its title.
    GtkFileDialog* dialog = newFileDialog(options.message, options.prompt, nullptr);
    runFileDialog(dialog, gtk_file_dialog_select_folder, nullptr, fileDialogCancellable(),
                  [completion = std::move(completion)](GtkFileDialog* dialog, GAsyncResult* result) {
                      GFile* file = gtk_file_dialog_select_folder_finish(dialog, result, nullptr);
                      auto folder = pathOf(file);
                      if (file) g_object_unref(file);
                      completion(folder);
                  });
}

void GtkDesktop::chooseFiles(const OpenPanelOptions& options,
                             std::function<void(std::optional<std::vector<fs::path>>)> completion) {
    // The open action picks files only; folders can be entered but not chosen.
    GtkWindow* parent = window_ ? window_->gtkWindow() : nullptr;
    GtkFileDialog* dialog = newFileDialog("Open", "_Open", parent);
    if (!options.allowsMultipleSelection) {
        runFileDialog(dialog, gtk_file_dialog_open, parent, fileDialogCancellable(),
                      [completion = std::move(completion)](GtkFileDialog* dialog, GAsyncResult* result) {
                          GFile* file = gtk_file_dialog_open_finish(dialog, result, nullptr);
                          if (!file) return completion(std::nullopt);
                          std::vector<fs::path> paths;
                          if (auto path = pathOf(file)) paths.push_back(std::move(*path));
                          g_object_unref(file);
                          completion(std::move(paths));
                      });
        return;
    }
    runFileDialog(dialog, gtk_file_dialog_open_multiple, parent, fileDialogCancellable(),
                  [completion = std::move(completion)](GtkFileDialog* dialog, GAsyncResult* result) {
                      GListModel* files = gtk_file_dialog_open_multiple_finish(dialog, result, nullptr);
                      if (!files) return completion(std::nullopt);
                      auto paths = pathsOf(files);
                      g_object_unref(files);
                      completion(std::move(paths));
                  });
}

void GtkDesktop::chooseSaveLocation(const SavePanelOptions& options,
                                    std::function<void(std::optional<fs::path>)> completion) {
    // GTK's save chooser always asks before replacing an existing file.
    GtkWindow* parent = window_ ? window_->gtkWindow() : nullptr;
    GtkFileDialog* dialog = newFileDialog("Save", "_Save", parent);
    if (!options.nameFieldStringValue.empty())
        gtk_file_dialog_set_initial_name(dialog, options.nameFieldStringValue.c_str());
    runFileDialog(dialog, gtk_file_dialog_save, parent, fileDialogCancellable(),
                  [completion = std::move(completion)](GtkFileDialog* dialog, GAsyncResult* result) {
                      GFile* file = gtk_file_dialog_save_finish(dialog, result, nullptr);
                      auto path = pathOf(file);
                      if (file) g_object_unref(file);
                      completion(path);
                  });
}

#else

// Before GTK 4.10 (no GtkFileDialog): GtkFileChooserNative where GTK would use the desktop's
// portal, GTK's own chooser dialog everywhere else. That chooser is made here rather than by
// GtkFileChooserNative, which makes it with no accessible role of its own: GTK 4.8 then puts
// it on the accessibility bus as a "filler", and a screen reader does not say that a dialog
// opened. Made here, it is a dialog, named by its title. GTK's chooser, made either way, is a
// GtkDialog that cancelOpenDialogs answers; the portal's is the desktop's own.

namespace {

// Where GTK 4.8 itself sends a native chooser to the portal: inside a sandbox (Flatpak, Snap)
// or when the user asks for it.
bool choosersUsePortal() {
    const char* wanted = g_getenv("GTK_USE_PORTAL");
    if (wanted && wanted[0] == '1') return true;
    return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP") != nullptr;
}

struct Chooser {
    GObject* object;  // a GtkFileChooserNative or a GtkFileChooserDialog
    GtkFileChooser* chooser() const { return GTK_FILE_CHOOSER(object); }
};

Chooser newChooser(const char* title, GtkWindow* parent, GtkFileChooserAction action, const char* accept) {
    if (choosersUsePortal())
        return {G_OBJECT(gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel"))};
    GtkWidget* dialog = GTK_WIDGET(g_object_new(GTK_TYPE_FILE_CHOOSER_DIALOG, "accessible-role",
                                                GTK_ACCESSIBLE_ROLE_DIALOG, "title", title, "action", action,
                                                "use-header-bar", TRUE, nullptr));
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // Cancel first and the affirmative last, as GTK's own chooser has them.
    addButton(dialog, "_Cancel", GTK_RESPONSE_CANCEL);
    addButton(dialog, accept, GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return {G_OBJECT(dialog)};
}

// Shows the chooser, modal for its parent when asked; done gets the chooser on Accept, nothing
// otherwise (closing it counts as Cancel), and the chooser is released after it.
void runChooser(Chooser chooser, bool modal, std::function<void(GtkFileChooser*)> done) {
    auto* fn = new std::function<void(GtkFileChooser*)>(std::move(done));
    auto respond = +[](GObject* object, int response, gpointer data) {
        std::unique_ptr<std::function<void(GtkFileChooser*)>> done(
            static_cast<std::function<void(GtkFileChooser*)>*>(data));
        (*done)(response == GTK_RESPONSE_ACCEPT ? GTK_FILE_CHOOSER(object) : nullptr);
        if (GTK_IS_NATIVE_DIALOG(object)) g_object_unref(object);
        else gtk_window_destroy(GTK_WINDOW(object));
    };
    g_signal_connect(chooser.object, "response", G_CALLBACK(respond), fn);
    if (GTK_IS_NATIVE_DIALOG(chooser.object)) {
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.object), modal);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.object));
    } else {
        gtk_window_set_modal(GTK_WINDOW(chooser.object), modal);
        gtk_window_present(GTK_WINDOW(chooser.object));
    }
}

}  // namespace

void GtkDesktop::cancelFileDialogs() {}

void GtkDesktop::chooseFolder(const FolderPanelOptions& options,
                              std::function<void(std::optional<fs::path>)> completion) {
    // Free-standing, not attached to the window. GTK's chooser has no message line: the
    // message becomes its title.
    const Chooser chooser = newChooser(options.message.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                       options.prompt.c_str());
    gtk_file_chooser_set_create_folders(chooser.chooser(), options.canCreateDirectories);
    gtk_file_chooser_set_select_multiple(chooser.chooser(), FALSE);
    runChooser(chooser, false, [completion = std::move(completion)](GtkFileChooser* accepted) {
        if (!accepted) return completion(std::nullopt);
        GFile* file = gtk_file_chooser_get_file(accepted);
        auto folder = pathOf(file);
        if (file) g_object_unref(file);
        completion(folder);
    });
}

void GtkDesktop::chooseFiles(const OpenPanelOptions& options,
                             std::function<void(std::optional<std::vector<fs::path>>)> completion) {
    // The open action picks files only; folders can be entered but not chosen.
    const Chooser chooser =
        newChooser("Open", window_ ? window_->gtkWindow() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    gtk_file_chooser_set_select_multiple(chooser.chooser(), options.allowsMultipleSelection);
    runChooser(chooser, true, [completion = std::move(completion)](GtkFileChooser* accepted) {
        if (!accepted) return completion(std::nullopt);
        GListModel* files = gtk_file_chooser_get_files(accepted);
        auto paths = pathsOf(files);
        g_object_unref(files);
        completion(std::move(paths));
    });
}

void GtkDesktop::chooseSaveLocation(const SavePanelOptions& options,
                                    std::function<void(std::optional<fs::path>)> completion) {
    // GTK 4's save chooser always asks before replacing an existing file.
    const Chooser chooser =
        newChooser("Save", window_ ? window_->gtkWindow() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    gtk_file_chooser_set_create_folders(chooser.chooser(), options.canCreateDirectories);
    if (!options.nameFieldStringValue.empty())
        gtk_file_chooser_set_current_name(chooser.chooser(), options.nameFieldStringValue.c_str());
    runChooser(chooser, true, [completion = std::move(completion)](GtkFileChooser* accepted) {
        if (!accepted) return completion(std::nullopt);
        GFile* file = gtk_file_chooser_get_file(accepted);
        auto path = pathOf(file);
        if (file) g_object_unref(file);
        completion(path);
    });
}

#endif

namespace {

// The key under which a message dialog keeps its PanelId.
constexpr const char* kPanelIdKey = "quor-panel-id";

// A message dialog with the message and no buttons yet. Made for the window, it holds the page
// only (GtkMainWindow::holdPageFor); without one it is modal for the whole application: GTK
// then blocks input to every other window of it while it is up.
// Window lists name it by its message. Screen readers get it with the role given (an alert
// for the dialogs that only tell or ask yes or no, which GTK 4.8 would otherwise present as a
// mere filler; GTK's alert-dialog role reaches AT-SPI as a plain dialog),
// named by its message label through a relation, so the message is read once: as the name and
// not again as a loose label inside.
GtkWidget* newMessageDialog(GtkWindow* parent, const std::string& message, PanelId id, GtkAccessibleRole role) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The role can only be given when the dialog is made.
    GtkWidget* dialog = GTK_WIDGET(g_object_new(GTK_TYPE_MESSAGE_DIALOG, "accessible-role", role, "use-header-bar", FALSE,
                                                "message-type", GTK_MESSAGE_OTHER, "buttons", GTK_BUTTONS_NONE,
                                                "text", message.c_str(), "modal", TRUE, "destroy-with-parent", TRUE,
                                                "transient-for", parent, nullptr));
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(dialog), message.c_str());
    if (GtkWidget* text = area ? gtk_widget_get_first_child(area) : nullptr) {
        // GTK 4.8 joins a name given by relation to one given as a label (the title's): only
        // the relation stays.
        gtk_accessible_reset_property(GTK_ACCESSIBLE(dialog), GTK_ACCESSIBLE_PROPERTY_LABEL);
        gtk_accessible_update_relation(GTK_ACCESSIBLE(dialog), GTK_ACCESSIBLE_RELATION_LABELLED_BY, text, nullptr, -1);
    }
    g_object_set_data(G_OBJECT(dialog), kPanelIdKey, GSIZE_TO_POINTER(id));
    return dialog;
}

// Runs fn(widget, data) when key with modifiers is pressed anywhere in the window, before the
// focused widget sees it.
void onKey(GtkWidget* window, guint key, GdkModifierType modifiers, GtkShortcutFunc fn, gpointer data) {
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(key, modifiers), gtk_callback_action_new(fn, data, nullptr)));
    gtk_widget_add_controller(window, keys);
}

}  // namespace

// Keys typed while a dialog has the focus go to the dialog, not to the window and its menu's
// shortcuts, so Quit's Ctrl+Q is taken here too: a page that opens dialog after dialog cannot
// keep the user from quitting, since the quit answers its dialogs.
void GtkDesktop::quitFromDialog(GtkWidget* dialog) {
    onKey(dialog, GDK_KEY_q, GDK_CONTROL_MASK, +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
        static_cast<GtkDesktop*>(self)->requestQuit();
        return TRUE;
    }, this);
}

PanelId GtkDesktop::runAlert(const AlertOptions& options, std::function<void(int)> completion) {
    const PanelId id = nextPanel_++;
    GtkWindow* parent = options.modalForWindow && window_ ? window_->gtkWindow() : nullptr;
    GtkWidget* dialog = newMessageDialog(parent, options.messageText, id, GTK_ACCESSIBLE_ROLE_ALERT);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!options.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 options.informativeText.c_str());
    std::vector<std::string> buttons = options.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    // The first button is the affirmative one, which GNOME puts last, at the right: the
    // buttons are added from the last to the first. Each keeps its answer.
    for (size_t i = buttons.size(); i-- > 0;)
        addButton(dialog, buttons[i], kAlertFirstButton + static_cast<int>(i));
    // Return answers the first button: it is the dialog's default widget, and it also gets the
    // initial focus, since Return goes to the focused widget before the default one and GTK
    // would otherwise focus whatever its focus chain reaches first.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAlertFirstButton);
    GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kAlertFirstButton);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_focus(GTK_WINDOW(dialog), first);
    if (parent) window_->holdPageFor(GTK_WINDOW(dialog));
    quitFromDialog(dialog);
    auto* done = new std::function<void(int)>(std::move(completion));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         std::unique_ptr<std::function<void(int)>> fn(static_cast<std::function<void(int)>*>(data));
                         gtk_window_destroy(GTK_WINDOW(d));
                         // Closing the dialog answers none of its buttons.
                         (*fn)(response >= kAlertFirstButton ? response : 0);
                     }),
                     done);
    gtk_window_present(GTK_WINDOW(dialog));
    return id;
}

PanelId GtkDesktop::runPrompt(const PromptOptions& options,
                              std::function<void(std::optional<std::string>)> completion) {
    const PanelId id = nextPanel_++;
    GtkWidget* dialog =
        newMessageDialog(window_ ? window_->gtkWindow() : nullptr, options.messageText, id, GTK_ACCESSIBLE_ROLE_DIALOG);
    GtkWidget* field = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(field), options.defaultText.c_str());
    // Enter in the field answers OK, the dialog's default.
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), field);
    G_GNUC_END_IGNORE_DEPRECATIONS
    addButton(dialog, "Cancel", GTK_RESPONSE_CANCEL);
    addButton(dialog, "OK", GTK_RESPONSE_OK);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // The field starts focused with its text selected, so typing replaces the default.
    gtk_window_set_focus(GTK_WINDOW(dialog), field);
    if (window_) window_->holdPageFor(GTK_WINDOW(dialog));
    // Escape cancels. The dialog's own Escape binding comes after the focused field, which
    // keeps the key for itself, so the dialog takes it first.
    onKey(dialog, GDK_KEY_Escape, GdkModifierType(0), +[](GtkWidget* widget, GVariant*, gpointer) -> gboolean {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return TRUE;
    }, nullptr);
    quitFromDialog(dialog);
    struct Prompt {
        GtkEditable* field;
        std::function<void(std::optional<std::string>)> done;
    };
    auto* prompt = new Prompt{GTK_EDITABLE(field), std::move(completion)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         std::unique_ptr<Prompt> prompt(static_cast<Prompt*>(data));
                         std::optional<std::string> text;
                         if (response == GTK_RESPONSE_OK) text = gtk_editable_get_text(prompt->field);
                         gtk_window_destroy(GTK_WINDOW(d));
                         // Cancel, Escape and closing the dialog all answer nothing.
                         prompt->done(std::move(text));
                     }),
                     prompt);
    gtk_window_present(GTK_WINDOW(dialog));
    return id;
}

void GtkDesktop::closePanel(PanelId id) {
    if (id == 0) return;
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* shown = nullptr;
    for (GList* item = toplevels; item && !shown; item = item->next)
        if (GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item->data), kPanelIdKey)) == id)
            shown = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    // Cancelled like a press of Escape: the dialog is destroyed and its completion runs, now.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (shown) gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace quor::gtk
