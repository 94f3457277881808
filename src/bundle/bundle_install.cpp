#include "bundle/bundle_install.h"

#include <unistd.h>

#include "bundle/staged_file.h"
#include "common/atomic_write.h"

namespace quor {
namespace fs = std::filesystem;

void BundleUpdater::installLatest(Latest latest, OutcomeHandler completion) {
    // One install at a time: two must never share a staging folder, and a second install of
    // the same build would only repeat the first.
    if (busy.exchange(true)) {
        completion(Outcome::busy());
        return;
    }
    BundleInstall::start(shared_from_this(), std::move(latest), std::move(completion));
}

void BundleInstall::start(const std::shared_ptr<BundleUpdater>& updater, BundleUpdater::Latest latest,
                          BundleUpdater::OutcomeHandler completion) {
    auto install = std::make_shared<BundleInstall>(updater, std::move(latest), std::move(completion));
    updater->fetchSigned(install->latest_.manifest, [install](std::optional<std::string> body) {
        install->manifestArrived(std::move(body));
    });
}

BundleInstall::BundleInstall(const std::shared_ptr<BundleUpdater>& updater, BundleUpdater::Latest latest,
                             BundleUpdater::OutcomeHandler completion)
    : updater_(updater),
      latest_(std::move(latest)),
      completion_(std::move(completion)),
      staging_(updater->bundlesFolder() / (std::to_string(latest_.build) + ".tmp")) {}

void BundleInstall::manifestArrived(std::optional<std::string> body) {
    auto manifest = body ? parseBundleManifest(*body) : std::nullopt;
    if (!manifest) return finish(Outcome::failed("no manifest"));
    if (manifest->build != latest_.build) return finish(Outcome::failed("manifest build mismatch"));

    if (!updater_->beginStaging(staging_, installedFolder())) return finish(Outcome::failed("cannot write"));
    // The empty staging folder stays; it is no build's folder, and the next prune removes it.
    if (manifest->invalidEntries > 0) return finish(Outcome::failed("bad manifest"));
    files_ = std::move(manifest->files);
    downloadNextFile(0);
}

void BundleInstall::downloadNextFile(std::size_t index) {
    for (; index < files_.size(); ++index) {
        const fs::path destination = staging_ / files_[index].path;
        if (copiedFromLocalBundle(files_[index], destination)) continue;
        download(index, destination);
        return;
    }
    finishInstall(true);
}

bool BundleInstall::copiedFromLocalBundle(const ManifestFile& file, const fs::path& destination) {
    // The active root is read once, whole: the main thread may switch bundles meanwhile.
    const fs::path active = updater_->activeRoot();
    if (stageLocalCopy(active / file.path, destination, file.sha256)) return true;
    const fs::path& builtIn = updater_->builtInRoot();
    return builtIn != active && stageLocalCopy(builtIn / file.path, destination, file.sha256);
}

void BundleInstall::download(std::size_t index, const fs::path& destination) {
    std::shared_ptr<StagedFile> staged = StagedFile::create(destination);
    if (!staged) return finishInstall(false);
    auto self = shared_from_this();
    updater_->fetchInto(
        updater_->updateAddress(files_[index].path),
        [staged](std::string_view piece) { return staged->write(piece); },
        [self, staged, index](bool received) {
            const bool verified = received && staged->digest() == self->files_[index].sha256;
            if (!verified || !staged->commit()) return self->finishInstall(false);
            self->downloadNextFile(index + 1);
        });
}

void BundleInstall::finishInstall(bool succeeded) {
    if (!succeeded) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
        return finish(Outcome::failed("download"));
    }
    const fs::path installed = installedFolder();
    // Every file must be on disk before the folder can be chosen; once placed and marked it
    // may be, even after a power cut.
    if (!flushFileSystemOf(staging_) || !placeStagingFolder(installed)) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
        return finish(Outcome::failed("cannot place"));
    }
    flushFolderToDisk(updater_->bundlesFolder());
    if (!atomicWrite(installed / ".ready", std::to_string(latest_.build) + "\n"))
        return finish(Outcome::failed("cannot place"));
    updater_->forgiveBad(latest_.build);
    finish(Outcome::ready(latest_.build));
}

fs::path BundleInstall::installedFolder() const {
    return updater_->bundlesFolder() / std::to_string(latest_.build);
}

bool BundleInstall::placeStagingFolder(const fs::path& installed) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(installed, ec))) {
        // Out of the way in one step first: a crash while removing it must not leave a
        // half-emptied folder under the build's number that still holds its ready marker.
        fs::path aside = installed;
        aside += ".replaced-" + std::to_string(::getpid());
        fs::remove_all(aside, ec);
        fs::rename(installed, aside, ec);
        fs::remove_all(aside, ec);
    }
    fs::rename(staging_, installed, ec);
    return !ec;
}

void BundleInstall::finish(Outcome outcome) {
    updater_->finishStaging();
    // busy is cleared on the main thread before the outcome, which the caller also hands to
    // the main thread, so a check started on seeing the outcome is never answered busy.
    std::weak_ptr<BundleUpdater> weak = updater_;
    updater_->desktop_.post([weak] {
        if (auto updater = weak.lock()) updater->busy = false;
    });
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(outcome));
}

}  // namespace quor
