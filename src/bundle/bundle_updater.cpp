#include "bundle/bundle_updater.h"

#include <algorithm>

#include "bundle/build_number.h"
#include "bundle/decimal_text.h"
#include "bundle/discarded_folder.h"
#include "common/atomic_write.h"
#include "common/folder_listing.h"
#include "common/file_read.h"

namespace quor {
namespace fs = std::filesystem;

namespace {

constexpr double kWatchdogSeconds = 25.0;
constexpr double kFetchTimeoutSeconds = 30.0;

std::shared_ptr<BundleUpdater>& sharedSlot() {
    static std::shared_ptr<BundleUpdater> instance;
    return instance;
}

}  // namespace

std::shared_ptr<BundleUpdater> BundleUpdater::shared(Desktop& desktop) {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<BundleUpdater>(desktop);
    return slot;
}

void BundleUpdater::resetSharedForTesting() {
    if (auto& slot = sharedSlot()) slot->disarmWatchdog();
    sharedSlot().reset();
}

BundleUpdater::BundleUpdater(Desktop& desktop) : desktop_(desktop), updates_(desktop.updateSettings()) {
    builtInRoot_ = desktop_.builtInBundleFolder();
    builtInBuild_ = readBuild(builtInRoot_);
    if (auto text = desktop_.hostBuildString())
        shellBuild_ = parseDecimalInteger(*text).value_or(0);
    active_ = {builtInRoot_, builtInBuild_};
    // A web developer's folder is what they are working on: a downloaded build of the
    // product must not be served in its place, and their data folder's bundles are left
    // as they are.
    updatesEnabled_ = !desktop_.builtInBundleIsUsersFolder();
    if (!updatesEnabled_) return;
    // On a tie the built-in bundle stays: a download is used only when strictly newer.
    if (auto ready = newestReadyBuild(); ready && builtInBuild_ < *ready) activateDownloaded(*ready);
    pruneBundles();
}

BundleUpdater::ActiveBundle BundleUpdater::active() const {
    std::lock_guard lock(activeMutex_);
    return active_;
}

bool BundleUpdater::activateDownloaded(std::int64_t build) {
    const fs::path folder = buildFolder(build);
    const fs::path marker = folder / ".ready";
    auto hold = FolderLock::take(marker, FolderLock::Kind::shared, false, true);
    if (!hold || !hold->stillAt(marker)) return false;
    std::lock_guard lock(activeMutex_);
    active_ = {folder, build};
    activeHold_ = std::move(hold);
    return true;
}

void BundleUpdater::activateBuiltIn() {
    std::lock_guard lock(activeMutex_);
    active_ = {builtInRoot_, builtInBuild_};
    activeHold_.reset();
}

fs::path BundleUpdater::bundlesFolder() const {
    return desktop_.applicationSupportFolder() / "Corvane" / "Bundles";
}

fs::path BundleUpdater::buildFolder(std::int64_t build) const {
    return bundlesFolder() / std::to_string(build);
}

std::int64_t BundleUpdater::readBuild(const fs::path& root) {
    auto text = readWholeFile(root / "mac" / "latest.json");
    if (!text) return 0;
    Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object()) return 0;
    auto it = doc.find("build");
    return jsonBuildNumber(it == doc.end() ? nullptr : &*it);
}

std::vector<std::int64_t> BundleUpdater::badBuilds() const {
    auto text = readWholeFile(bundlesFolder() / "bad.json");
    if (!text) return {};
    Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_array()) return {};
    std::vector<std::int64_t> builds;
    for (const auto& element : doc) {
        auto n = wholeJsonNumber(element);
        if (!n) return {};
        builds.push_back(*n);
    }
    return builds;
}

void BundleUpdater::changeBadList(const std::function<bool(std::vector<std::int64_t>&)>& change) {
    // Another host may be changing the list at the same time: without the lock one of the two
    // changes would be lost. Held for one read and one write, so waiting is short.
    auto lock = FolderLock::take(bundlesFolder() / kBadListLockName, FolderLock::Kind::exclusive, true);
    auto builds = badBuilds();
    if (change(builds)) atomicWrite(bundlesFolder() / "bad.json", Json(builds).dump());
}

void BundleUpdater::markBad(std::int64_t build) {
    std::error_code ec;
    fs::create_directories(bundlesFolder(), ec);
    changeBadList([build](std::vector<std::int64_t>& builds) {
        if (std::find(builds.begin(), builds.end(), build) == builds.end()) builds.push_back(build);
        return true;
    });
}

void BundleUpdater::forgiveBad(std::int64_t build) {
    changeBadList([build](std::vector<std::int64_t>& builds) {
        auto it = std::find(builds.begin(), builds.end(), build);
        if (it == builds.end()) return false;  // the file is left as it is
        builds.erase(it);
        return true;
    });
}

std::optional<std::int64_t> BundleUpdater::newestReadyBuild() const {
    bool listed = false;
    auto names = listFolderNames(bundlesFolder(), &listed);
    if (!listed) return std::nullopt;
    auto bad = badBuilds();
    std::optional<std::int64_t> newest;
    for (const auto& name : names) {
        auto build = parseDecimalInteger(name);
        if (!build || std::find(bad.begin(), bad.end(), *build) != bad.end()) continue;
        // "+57" and "057" stand for the folder "57".
        std::error_code ec;
        if (!fs::exists(buildFolder(*build) / ".ready", ec)) continue;
        if (!newest || *build > *newest) newest = build;
    }
    return newest;
}

void BundleUpdater::pruneBundles() {
    // While any install runs, in this host or another, its staging folder is not to be
    // touched: removing it would let the install re-create only the folders of later files.
    // The prune is skipped then; the next one tidies up. Holding the lock, it also sees the
    // folder as no install can change it. Without a bundles folder there is no lock to take
    // (the lock file is never made where its folder is missing), and nothing to prune.
    auto installing = FolderLock::take(bundlesFolder() / kInstallLockName, FolderLock::Kind::exclusive, false);
    if (!installing) return;
    bool listed = false;
    auto names = listFolderNames(bundlesFolder(), &listed);
    if (!listed) return;
    const auto newest = newestReadyBuild();
    const auto activeBuildNow = activeBuild();
    for (const auto& name : names) {
        if (name == "bad.json" || name == kInstallLockName || name == kBadListLockName) continue;
        // A removal this process has under way is left to finish by itself.
        if (isDiscardedName(name) && !isDiscardedLeftover(name)) continue;
        const std::int64_t value = parseDecimalInteger(name).value_or(-1);
        if (value == activeBuildNow || (newest && value == *newest)) continue;
        const fs::path entry = bundlesFolder() / name;
        // Another running host serves this build and holds its marker: keep the folder. The
        // lock taken here in turn keeps a host from starting on it while it is removed.
        std::error_code ec;
        std::optional<FolderLock> removing;
        if (fs::exists(fs::symlink_status(entry / ".ready", ec))) {
            removing = FolderLock::take(entry / ".ready", FolderLock::Kind::exclusive, false, true);
            if (!removing) continue;
        }
        discardFolder(entry);
    }
}

std::optional<std::int64_t> BundleUpdater::adoptNewestReady() {
    if (!updatesEnabled_) return std::nullopt;
    std::lock_guard switching(switchMutex_);
    auto ready = newestReadyBuild();
    if (!ready || activeBuild() >= *ready || !activateDownloaded(*ready)) return std::nullopt;
    pruneBundles();
    return ready;
}

void BundleUpdater::armWatchdog(std::function<void()> fallback) {
    disarmWatchdog();
    if (activeRoot() == builtInRoot_) return;
    std::weak_ptr<BundleUpdater> weak = weak_from_this();
    watchdog_ = desktop_.postAfter(kWatchdogSeconds, [weak, fallback = std::move(fallback)] {
        if (auto self = weak.lock()) {
            self->watchdog_ = 0;
            self->watchdogFired(fallback);
        }
    });
}

void BundleUpdater::disarmWatchdog() {
    if (watchdog_ != 0) desktop_.cancelTimer(watchdog_);
    watchdog_ = 0;
}

void BundleUpdater::watchdogFired(const std::function<void()>& fallback) {
    {
        std::lock_guard switching(switchMutex_);
        markBad(activeBuild());
        activateBuiltIn();
        if (auto ready = newestReadyBuild(); ready && builtInBuild_ < *ready) activateDownloaded(*ready);
    }
    if (fallback) fallback();
}

namespace {

HttpRequest bundleRequest(const std::string& url, double deadlineSeconds) {
    HttpRequest request;
    request.url = url;
    request.method = "GET";
    request.timeoutSeconds = kFetchTimeoutSeconds;
    // Thirty seconds without a byte, not thirty seconds in all: a large bundle file on a slow
    // but steady link must arrive. The deadline still ends a server that sends a byte just
    // often enough.
    request.timeoutIsSilence = true;
    request.deadlineSeconds = deadlineSeconds;
    request.ignoreLocalCache = true;
    // Sizes are limited by what arrives: a compressed body that grows a thousandfold when
    // decoded must never be decoded on the way in.
    request.decodeContent = false;
    return request;
}

bool delivered(const HttpResult& result) {
    return !result.transportError && result.hasBody && (result.status == 0 || result.status == 200);
}

}  // namespace

void BundleUpdater::fetch(const std::string& url, std::function<void(Fetched)> completion, double deadlineSeconds) {
    HttpRequest request = bundleRequest(url, deadlineSeconds);
    // Collected piece by piece, so that a body past the limit is refused as it arrives and
    // never held whole.
    struct Collected {
        std::string body;
        bool tooLarge = false;
    };
    auto collected = std::make_shared<Collected>();
    request.bodySink = [collected](std::string_view piece) {
        if (collected->body.size() + piece.size() > kUpdateDocumentBytes) {
            collected->tooLarge = true;
            return false;
        }
        collected->body.append(piece);
        return true;
    };
    desktop_.httpRequest(request, [collected, completion = std::move(completion)](HttpResult result) {
        if (delivered(result)) {
            completion({std::move(collected->body), {}});
        } else if (collected->tooLarge) {
            completion({std::nullopt, "larger than " + std::to_string(kUpdateDocumentBytes) + " bytes"});
        } else if (result.transportError || !result.hasBody) {
            completion({std::nullopt, "no response"});
        } else {
            completion({std::nullopt, "HTTP status " + std::to_string(result.status)});
        }
    });
}

void BundleUpdater::fetchInto(const std::string& url, std::function<bool(std::string_view)> sink,
                              double deadlineSeconds, std::function<void(bool)> completion) {
    HttpRequest request = bundleRequest(url, deadlineSeconds);
    request.bodySink = std::move(sink);
    desktop_.httpRequest(request, [completion = std::move(completion)](HttpResult result) {
        completion(delivered(result));
    });
}

}  // namespace quor
