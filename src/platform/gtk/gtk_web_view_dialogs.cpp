// The page's alert, confirm and prompt, its file input and its downloads, each handed to the
// delegate and answered asynchronously: the page waits, the main loop does not.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_web_view.h"

namespace quor::gtk {

void GtkWebView::connectDialogSignals() {
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onRunFileChooser), this);
    // Downloads belong to the network session, whichever view started them.
    g_signal_connect(session_.get(), "download-started", G_CALLBACK(onDownloadStarted), this);
}

gboolean GtkWebView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // The question before a page is left is never shown: the page is left, as a web view whose
    // owner does not ask. WebKit's own version of it is drawn inside the view, where nothing
    // of the host can answer it, and an unanswered one would hold a quit to its limit.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    if (!self->delegate_) return FALSE;
    webkit_script_dialog_ref(dialog);
    // The dialog is closed exactly once, also when the answer comes after the view is gone.
    // Not from inside this handler, though: right after the signal WebKit lets go of its own
    // reference through its current dialog, which closing clears, and crashes on the cleared
    // one. An answer given at once (a quit under way) only lets go of ours; WebKit's release
    // then closes the dialog with the answer set.
    auto inHandler = std::make_shared<bool>(true);
    auto close = std::shared_ptr<WebKitScriptDialog>(dialog, [inHandler](WebKitScriptDialog* d) {
        if (!*inHandler) webkit_script_dialog_close(d);
        webkit_script_dialog_unref(d);
    });
    const std::string message = webkit_script_dialog_get_message(dialog);
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        self->delegate_->runJavaScriptAlert(message, [close]() mutable { close.reset(); });
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        self->delegate_->runJavaScriptConfirm(message, [close](bool confirmed) mutable {
            webkit_script_dialog_confirm_set_confirmed(close.get(), confirmed);
            close.reset();
        });
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        // WebKit's own prompt is drawn inside the view, where a quit cannot close it; the
        // host's dialog can be.
        const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
        self->delegate_->runJavaScriptPrompt(
            message, defaultText ? defaultText : "", [close](std::optional<std::string> text) mutable {
                // No text set is the page's null.
                if (text) webkit_script_dialog_prompt_set_text(close.get(), text->c_str());
                close.reset();
            });
        break;
    }
    default:
        break;
    }
    close.reset();
    *inHandler = false;
    return TRUE;
}

gboolean GtkWebView::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (!self->delegate_) return FALSE;
    auto held = GObjectPtr<WebKitFileChooserRequest>::ref(request);
    self->delegate_->runOpenPanel(
        webkit_file_chooser_request_get_select_multiple(request),
        [held](std::optional<std::vector<std::string>> files) {
            if (!files || files->empty()) return webkit_file_chooser_request_cancel(held.get());
            std::vector<const char*> paths;
            for (const auto& file : *files) paths.push_back(file.c_str());
            paths.push_back(nullptr);
            webkit_file_chooser_request_select_files(held.get(), paths.data());
        });
    return TRUE;
}

void GtkWebView::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), data);
}

gboolean GtkWebView::onDecideDestination(WebKitDownload* download, char* suggestedFilename, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // The download may outlive this view; it no longer reports here once it has a destination.
    g_signal_handlers_disconnect_by_data(download, data);
    if (!self->delegate_) {
        webkit_download_cancel(download);
        return TRUE;
    }
    auto held = GObjectPtr<WebKitDownload>::ref(download);
    const char* linkName = downloadLinkName(download);
    const char* name = linkName ? linkName : suggestedFilename;
    self->delegate_->decideDownloadDestination(
        name ? name : "", [held](std::optional<std::string> path) {
            if (!path) return webkit_download_cancel(held.get());
            // The save panel has already asked before replacing a file. WebKit writes beside
            // the destination and renames the finished file into place.
            webkit_download_set_allow_overwrite(held.get(), TRUE);
            webkit_download_set_destination(held.get(), path->c_str());
        });
    return TRUE;  // answered later
}

}  // namespace quor::gtk
