#include "bundle/bundle_updater.h"

#include <algorithm>

#include "bundle/build_number.h"
#include "bundle/decimal_text.h"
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
    // On a tie the built-in bundle stays: a download is used only when strictly newer.
    if (auto ready = newestReadyBuild(); ready && builtInBuild_ < *ready)
        active_ = {buildFolder(*ready), *ready};
    pruneBundles();
}

BundleUpdater::ActiveBundle BundleUpdater::active() const {
    std::lock_guard lock(activeMutex_);
    return active_;
}

void BundleUpdater::setActive(fs::path root, std::int64_t build) {
    std::lock_guard lock(activeMutex_);
    active_ = {std::move(root), build};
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

void BundleUpdater::markBad(std::int64_t build) {
    auto builds = badBuilds();
    if (std::find(builds.begin(), builds.end(), build) == builds.end()) builds.push_back(build);
    std::error_code ec;
    fs::create_directories(bundlesFolder(), ec);
    atomicWrite(bundlesFolder() / "bad.json", Json(builds).dump());
}

void BundleUpdater::forgiveBad(std::int64_t build) {
    auto builds = badBuilds();
    auto it = std::find(builds.begin(), builds.end(), build);
    if (it == builds.end()) return;  // the file is left as it is
    builds.erase(it);
    atomicWrite(bundlesFolder() / "bad.json", Json(builds).dump());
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
    bool listed = false;
    auto names = listFolderNames(bundlesFolder(), &listed);
    if (!listed) return;
    const auto newest = newestReadyBuild();
    const auto activeBuildNow = activeBuild();
    std::lock_guard staging(stagingMutex_);
    for (const auto& name : names) {
        if (name == "bad.json") continue;
        // Removing a running install's staging folder would let it recreate the folders of
        // later files only, and move an incomplete bundle into place.
        if (std::find(stagingInUse_.begin(), stagingInUse_.end(), name) != stagingInUse_.end()) continue;
        const std::int64_t value = parseDecimalInteger(name).value_or(-1);
        if (value == activeBuildNow || (newest && value == *newest)) continue;
        std::error_code ec;
        fs::remove_all(bundlesFolder() / name, ec);
    }
}

std::optional<std::int64_t> BundleUpdater::adoptNewestReady() {
    std::lock_guard switching(switchMutex_);
    auto ready = newestReadyBuild();
    if (!ready || activeBuild() >= *ready) return std::nullopt;
    setActive(buildFolder(*ready), *ready);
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
        setActive(builtInRoot_, builtInBuild_);
        if (auto ready = newestReadyBuild(); ready && builtInBuild_ < *ready)
            setActive(buildFolder(*ready), *ready);
    }
    if (fallback) fallback();
}

bool BundleUpdater::beginStaging(const fs::path& staging, const fs::path& installed) {
    std::lock_guard lock(stagingMutex_);
    stagingInUse_ = {staging.filename().string(), installed.filename().string()};
    std::error_code ec;
    fs::remove_all(staging, ec);
    return fs::create_directories(staging, ec);
}

void BundleUpdater::finishStaging() {
    std::lock_guard lock(stagingMutex_);
    stagingInUse_.clear();
}

namespace {

HttpRequest bundleRequest(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.method = "GET";
    request.timeoutSeconds = kFetchTimeoutSeconds;
    // Thirty seconds without a byte, not thirty seconds in all: a large bundle file on a slow
    // but steady link must arrive.
    request.timeoutIsSilence = true;
    request.ignoreLocalCache = true;
    return request;
}

bool delivered(const HttpResult& result) {
    return !result.transportError && result.hasBody && (result.status == 0 || result.status == 200);
}

}  // namespace

void BundleUpdater::fetch(const std::string& url,
                          std::function<void(std::optional<std::string>)> completion) {
    desktop_.httpRequest(bundleRequest(url), [completion = std::move(completion)](HttpResult result) {
        if (!delivered(result)) {
            completion(std::nullopt);
            return;
        }
        completion(std::move(result.body));
    });
}

void BundleUpdater::fetchInto(const std::string& url, std::function<bool(std::string_view)> sink,
                              std::function<void(bool)> completion) {
    HttpRequest request = bundleRequest(url);
    request.bodySink = std::move(sink);
    desktop_.httpRequest(request, [completion = std::move(completion)](HttpResult result) {
        completion(delivered(result));
    });
}

}  // namespace quor
