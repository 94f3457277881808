// For the web team: reloads the page when a file of the bundle being served changes, so a save
// in the editor shows in the window without restarting the host.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace quor::gtk {

class BundleWatch {
public:
    // Quiet time after the last change before the reload: an editor's save (a temporary file,
    // a rename, a second write) and a build tool's burst of files make one reload.
    static constexpr guint kQuietMilliseconds = 200;
    // A stream of changes that never goes quiet still reloads this long after its first change.
    static constexpr gint64 kLongestWaitMicroseconds = 1'000'000;

    BundleWatch(const std::filesystem::path& root, std::function<void()> reload);
    ~BundleWatch();
    BundleWatch(const BundleWatch&) = delete;
    BundleWatch& operator=(const BundleWatch&) = delete;

private:
    // Watches folder and every folder below it; GIO's monitors see one folder each.
    void watchTree(const std::filesystem::path& folder);
    void changed(GFile* file, GFileMonitorEvent event);
    static void onChanged(GFileMonitor*, GFile* file, GFile* otherFile, GFileMonitorEvent event, gpointer self);

    std::function<void()> reload_;
    std::vector<GFileMonitor*> monitors_;
    guint timer_ = 0;
    gint64 firstChange_ = 0;
};

}  // namespace quor::gtk
