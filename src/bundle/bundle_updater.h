// The bundle store: which web bundle is active, the bad list, pruning of the bundles folder,
// the start-up watchdog of a downloaded bundle, and the plain GET the update code uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor {

class BundleUpdater : public std::enable_shared_from_this<BundleUpdater> {
public:
    // The update server: an https address with an empty path; feed and bundle paths are
    // appended to it.
    static const std::string updateServerBase;

    struct ActiveBundle {
        std::filesystem::path root;
        std::int64_t build = 0;
    };

    // The one shared instance, created on first use: creation chooses the active bundle and
    // prunes the bundles folder.
    static std::shared_ptr<BundleUpdater> shared(Desktop& desktop);
    // Tests start every case from a fresh instance.
    static void resetSharedForTesting();

    const std::filesystem::path& builtInRoot() const { return builtInRoot_; }
    std::int64_t builtInBuild() const { return builtInBuild_; }
    std::int64_t shellBuild() const { return shellBuild_; }

    // activeRoot and activeBuild, read as one consistent pair from any thread; changed only on
    // the main thread.
    ActiveBundle active() const;
    std::filesystem::path activeRoot() const { return active().root; }
    std::int64_t activeBuild() const { return active().build; }

    // True while a bundle download runs.
    std::atomic<bool> busy{false};

    std::filesystem::path bundlesFolder() const;
    static std::int64_t readBuild(const std::filesystem::path& root);
    std::vector<std::int64_t> badBuilds() const;
    void markBad(std::int64_t build);
    std::optional<std::int64_t> newestReadyBuild() const;
    void pruneBundles();
    // The newly adopted build, or nothing when the active bundle did not change.
    std::optional<std::int64_t> adoptNewestReady();

    // Watches a downloaded active bundle: unless disarmed within 25 seconds, marks it bad,
    // falls back and runs fallback. The built-in bundle is never watched.
    void armWatchdog(std::function<void()> fallback);
    void disarmWatchdog();
    bool watchdogArmed() const { return watchdog_ != 0; }

    // GET with the local cache ignored and a 30-second time-out. completion runs on a
    // background thread with the body, or nothing on any failure or a status other than 200.
    void fetch(const std::string& url,
               std::function<void(std::optional<std::string>)> completion);

    explicit BundleUpdater(Desktop& desktop);  // use shared()

private:
    void watchdogFired(const std::function<void()>& fallback);
    void setActive(std::filesystem::path root, std::int64_t build);
    std::filesystem::path buildFolder(std::int64_t build) const;

    Desktop& desktop_;
    std::filesystem::path builtInRoot_;
    std::int64_t builtInBuild_ = 0;
    std::int64_t shellBuild_ = 0;
    mutable std::mutex activeMutex_;
    ActiveBundle active_;
    TimerId watchdog_ = 0;
};

}  // namespace quor
