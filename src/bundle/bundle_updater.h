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
#include <string_view>
#include <vector>

#include "bundle/folder_lock.h"
#include "platform/desktop.h"

namespace quor {

class BundleInstall;

class BundleUpdater : public std::enable_shared_from_this<BundleUpdater> {
public:
    // The parsed update feed.
    struct Latest {
        std::int64_t build = 0;
        std::string version;
        std::optional<std::string> url;  // where a newer host is downloaded
        std::int64_t shell = 0;          // the oldest host build that runs this bundle
        std::string manifest;            // relative path on the update server; empty: none
        // Seconds since 1970 when the feed was published and after which it is stale; a host
        // with an update key refuses a feed without them (see kFeedFreshness in the feed code).
        std::optional<std::int64_t> issued;
        std::optional<std::int64_t> expires;
        bool operator==(const Latest&) const = default;
    };

    // The one result of an update check.
    struct Outcome {
        enum class Kind { upToDate, ready, needsShell, failed, busy };
        Kind kind = Kind::failed;
        std::int64_t build = 0;  // upToDate, ready
        Latest latest;           // needsShell
        std::string reason;      // failed
        // For the journal only, never compared: what exactly went wrong, and the build the
        // failed check was about (0 when no feed was read).
        std::string detail;
        std::int64_t attemptedBuild = 0;

        static Outcome upToDate(std::int64_t build) { return {Kind::upToDate, build, {}, {}}; }
        static Outcome ready(std::int64_t build) { return {Kind::ready, build, {}, {}}; }
        static Outcome needsShell(Latest latest) { return {Kind::needsShell, 0, std::move(latest), {}}; }
        static Outcome failed(std::string reason, std::string detail = {}, std::int64_t attempted = 0) {
            return {Kind::failed, 0, {}, std::move(reason), std::move(detail), attempted};
        }
        static Outcome busy() { return {Kind::busy, 0, {}, {}}; }
        bool operator==(const Outcome& other) const {
            return kind == other.kind && build == other.build && latest == other.latest && reason == other.reason;
        }
    };
    using OutcomeHandler = std::function<void(Outcome)>;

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

    // False when the built-in bundle is the user's own folder (--bundle DIR): then that folder
    // is served whatever has been downloaded, and nothing is checked or installed.
    bool updatesEnabled() const { return updatesEnabled_; }
    const InstallLimits& installLimits() const { return updates_.limits; }

    // The update server: https with an empty path, fixed by the build (see UpdateSettings).
    const std::string& updateServerBase() const { return updates_.serverBase; }
    // The server's address of a relative path: one "/" between base and path, the path's
    // characters that mean something else in a URL percent-encoded.
    std::string updateAddress(std::string_view relativePath) const;

    std::filesystem::path bundlesFolder() const;
    static std::int64_t readBuild(const std::filesystem::path& root);
    std::vector<std::int64_t> badBuilds() const;
    void markBad(std::int64_t build);
    // Takes a freshly installed build off the bad list, so it gets another chance.
    void forgiveBad(std::int64_t build);
    std::optional<std::int64_t> newestReadyBuild() const;
    void pruneBundles();
    // The newly adopted build, or nothing when the active bundle did not change.
    std::optional<std::int64_t> adoptNewestReady();

    // Watches a downloaded active bundle: unless disarmed within 25 seconds, marks it bad,
    // falls back and runs fallback. The built-in bundle is never watched.
    void armWatchdog(std::function<void()> fallback);
    void disarmWatchdog();
    bool watchdogArmed() const { return watchdog_ != 0; }

    // A small update document (feed, manifest, signature): GET with the local cache ignored,
    // a 30-second silence limit, at most kDocumentSeconds in all and at most
    // kUpdateDocumentBytes, taken as sent (never decompressed). completion runs on a
    // background thread with the body, or nothing and why on any failure or a status other
    // than 200.
    struct Fetched {
        std::optional<std::string> body;
        std::string problem;  // when there is no body
    };
    void fetch(const std::string& url, std::function<void(Fetched)> completion,
               double deadlineSeconds = kDocumentSeconds);
    // A bundle file: the same GET with the body handed to sink in pieces as it arrives and a
    // limit of deadlineSeconds in all; completion gets true when the whole body arrived with
    // a status of 200 (or none).
    void fetchInto(const std::string& url, std::function<bool(std::string_view)> sink, double deadlineSeconds,
                   std::function<void(bool)> completion);

    static constexpr std::size_t kUpdateDocumentBytes = 4u << 20;
    static constexpr double kDocumentSeconds = 120;

    // Fetches the feed and judges it. completion gets exactly one outcome, on the main thread,
    // never before this returns. Called on the main thread.
    void checkForUpdate(OutcomeHandler completion);
    // Downloads, verifies and installs latest beside the other bundles; completion gets
    // ready(latest.build) or failed, after busy has been cleared on the main thread. A second
    // install while one runs is answered busy without a request.
    void installLatest(Latest latest, OutcomeHandler completion);

    // The feed's fields; nothing when body is not a JSON object.
    static std::optional<Latest> parseLatest(std::string_view body);

    explicit BundleUpdater(Desktop& desktop);  // use shared()

private:
    friend class BundleInstall;

    // fetch, and when the build names an update key, the detached signature beside the
    // document too: completion gets the body only when its signature is valid.
    void fetchSigned(const std::string& relativePath, std::function<void(Fetched)> completion,
                     double deadlineSeconds = kDocumentSeconds);
    void judgeFeed(Fetched fetched, OutcomeHandler deliver);
    // With an update key: why a signed feed is not to be believed (no expiry, expired, or
    // older than the newest feed this user's hosts have accepted), or nothing, after which
    // the feed is remembered as the newest accepted.
    std::optional<std::string> staleFeed(const Latest& latest);
    // One line in the journal for a failed check or install.
    void journalFailure(const Outcome& outcome);

    void watchdogFired(const std::function<void()>& fallback);
    // Makes a downloaded build active, holding a shared lock on its ready marker so that a
    // prune in another host leaves the folder alone; false, with nothing changed, when the
    // folder is gone or being removed.
    bool activateDownloaded(std::int64_t build);
    void activateBuiltIn();
    std::filesystem::path buildFolder(std::int64_t build) const;
    // Read, changed and written back under the bad list's lock.
    void changeBadList(const std::function<bool(std::vector<std::int64_t>&)>& change);

    Desktop& desktop_;
    UpdateSettings updates_;
    std::filesystem::path builtInRoot_;
    std::int64_t builtInBuild_ = 0;
    std::int64_t shellBuild_ = 0;
    bool updatesEnabled_ = true;
    // Held while the main thread switches bundles and while a check reads the active and the
    // newest ready build, so the check never judges half a switch.
    mutable std::mutex switchMutex_;
    mutable std::mutex activeMutex_;
    ActiveBundle active_;
    std::optional<FolderLock> activeHold_;  // on the active downloaded build's ready marker
    TimerId watchdog_ = 0;
    // Two checks in flight compare and record the newest accepted feed one at a time.
    std::mutex feedMutex_;
};

}  // namespace quor
