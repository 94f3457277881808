#include "platform/gtk/bundle_watch.h"

#include <algorithm>
#include <system_error>

namespace quor::gtk {
namespace fs = std::filesystem;
namespace {

// Editors' swap, lock and backup files come and go beside the file being edited; they are not
// the bundle's, and a reload for each would reload on every keystroke of some editors.
bool isEditorLitter(const std::string& name) {
    return name.empty() || name.front() == '.' || name.back() == '~' || name.front() == '#';
}

}  // namespace

BundleWatch::BundleWatch(const fs::path& root, std::function<void()> reload) : reload_(std::move(reload)) {
    watchTree(root);
}

BundleWatch::~BundleWatch() {
    if (timer_) g_source_remove(timer_);
    for (GFileMonitor* monitor : monitors_) {
        g_signal_handlers_disconnect_by_data(monitor, this);
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);
    }
}

void BundleWatch::watchTree(const fs::path& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    if (!monitor) return;
    g_signal_connect(monitor, "changed", G_CALLBACK(onChanged), this);
    monitors_.push_back(monitor);

    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // A link to a folder elsewhere is not followed: the scheme serves nothing out there.
        if (it->is_directory(kind) && !it->is_symlink(kind) && !isEditorLitter(it->path().filename().string()))
            watchTree(it->path());
    }
}

void BundleWatch::onChanged(GFileMonitor*, GFile* file, GFile* otherFile, GFileMonitorEvent event, gpointer self) {
    // A rename inside a watched folder names the new name second: an editor that saves by
    // renaming its temporary file over the real one changes the real one.
    static_cast<BundleWatch*>(self)->changed(event == G_FILE_MONITOR_EVENT_RENAMED && otherFile ? otherFile : file, event);
}

void BundleWatch::changed(GFile* file, GFileMonitorEvent event) {
    switch (event) {
        case G_FILE_MONITOR_EVENT_CHANGED:
        case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
        case G_FILE_MONITOR_EVENT_CREATED:
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_RENAMED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_MOVED_OUT:
            break;
        default:
            return;  // attribute changes, unmounts
    }
    char* path = g_file_get_path(file);
    const fs::path changedPath = path ? path : "";
    g_free(path);
    if (isEditorLitter(changedPath.filename().string())) return;
    std::error_code ec;
    if ((event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
         event == G_FILE_MONITOR_EVENT_RENAMED) &&
        fs::is_directory(changedPath, ec) && !fs::is_symlink(changedPath, ec))
        watchTree(changedPath);

    const gint64 now = g_get_monotonic_time();
    if (timer_) {
        if (now - firstChange_ >= kLongestWaitMicroseconds) return;  // the reload is due anyway
        g_source_remove(timer_);
    } else {
        firstChange_ = now;
    }
    const gint64 left = firstChange_ + kLongestWaitMicroseconds - now;
    const guint wait = std::min<gint64>(kQuietMilliseconds, std::max<gint64>(0, left / 1000));
    timer_ = g_timeout_add(wait, +[](gpointer data) -> gboolean {
        auto* self = static_cast<BundleWatch*>(data);
        self->timer_ = 0;
        self->reload_();
        return G_SOURCE_REMOVE;
    }, this);
}

}  // namespace quor::gtk
