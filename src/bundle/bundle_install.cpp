#include "bundle/bundle_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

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
    std::error_code ec;
    fs::create_directories(updater->bundlesFolder(), ec);
    if (ec) {
        install->problem_ = "cannot create the bundles folder: " + ec.message();
        return install->finish(Outcome::failed("cannot write", install->problem_, install->latest_.build));
    }
    // Another host of this user is installing into the same folder: its staging folder must
    // not be shared, and the build would only be installed twice.
    if (!install->takeInstallLock()) return install->finish(Outcome::busy());
    const double deadline =
        std::min(BundleUpdater::kDocumentSeconds, install->budget_.secondsLeft(updater->desktop_.now()));
    updater->fetchSigned(
        install->latest_.manifest,
        [install](BundleUpdater::Fetched fetched) { install->manifestArrived(std::move(fetched)); }, deadline);
}

BundleInstall::BundleInstall(const std::shared_ptr<BundleUpdater>& updater, BundleUpdater::Latest latest,
                             BundleUpdater::OutcomeHandler completion)
    : updater_(updater),
      latest_(std::move(latest)),
      completion_(std::move(completion)),
      staging_(updater->bundlesFolder() / (std::to_string(latest_.build) + ".tmp")),
      budget_(updater->installLimits(), updater->bundlesFolder(), updater->desktop_.now()) {}

bool BundleInstall::takeInstallLock() {
    installLock_ =
        FolderLock::take(updater_->bundlesFolder() / kInstallLockName, FolderLock::Kind::exclusive, false);
    return installLock_.has_value();
}

void BundleInstall::manifestArrived(BundleUpdater::Fetched fetched) {
    auto manifest = fetched.body ? parseBundleManifest(*fetched.body) : std::nullopt;
    if (!manifest)
        return finish(Outcome::failed("no manifest", fetched.body ? "not a usable manifest" : fetched.problem,
                                      latest_.build));
    if (manifest->build != latest_.build)
        return finish(Outcome::failed("manifest build mismatch", "manifest names build " + std::to_string(manifest->build),
                                      latest_.build));

    std::error_code ec;
    fs::remove_all(staging_, ec);
    if (!fs::create_directories(staging_, ec))
        return finish(Outcome::failed("cannot write", "cannot create " + staging_.string(), latest_.build));
    // The empty staging folder stays; it is no build's folder, and the next prune removes it.
    if (manifest->invalidEntries > 0)
        return finish(Outcome::failed("bad manifest", std::to_string(manifest->invalidEntries) + " unusable entries",
                                      latest_.build));
    files_ = std::move(manifest->files);
    downloadNextFile(0);
}

void BundleInstall::downloadNextFile(std::size_t index) {
    for (; index < files_.size(); ++index) {
        if (auto late = budget_.overtime(updater_->desktop_.now())) {
            problem_ = *late;
            return finishInstall(false);
        }
        const fs::path destination = staging_ / files_[index].path;
        if (copiedFromLocalBundle(files_[index], destination)) continue;
        download(index, destination);
        return;
    }
    finishInstall(true);
}

LocalReuse BundleInstall::reuseFrom(const fs::path& root) const {
    return root.parent_path() == updater_->bundlesFolder() ? LocalReuse::linkOrCopy : LocalReuse::copyOnly;
}

bool BundleInstall::copiedFromLocalBundle(const ManifestFile& file, const fs::path& destination) {
    auto mayCopy = [this](std::uint64_t size) {
        budget_.startFile();
        if (auto refused = budget_.take(size, updater_->desktop_.now())) {
            problem_ = *refused;
            return false;
        }
        return true;
    };
    // The active root is read once, whole: the main thread may switch bundles meanwhile.
    const fs::path active = updater_->activeRoot();
    if (stageLocalCopy(active / file.path, destination, file.sha256, reuseFrom(active), mayCopy)) return true;
    const fs::path& builtIn = updater_->builtInRoot();
    return builtIn != active &&
           stageLocalCopy(builtIn / file.path, destination, file.sha256, reuseFrom(builtIn), mayCopy);
}

void BundleInstall::download(std::size_t index, const fs::path& destination) {
    std::shared_ptr<StagedFile> staged = StagedFile::create(destination);
    if (!staged) {
        problem_ = "cannot create a file in " + destination.parent_path().string();
        return finishInstall(false);
    }
    budget_.startFile();
    auto self = shared_from_this();
    Desktop& desktop = updater_->desktop_;
    updater_->fetchInto(
        updater_->updateAddress(files_[index].path),
        [self, staged, &desktop](std::string_view piece) {
            if (auto refused = self->budget_.take(piece.size(), desktop.now())) {
                self->problem_ = *refused;
                return false;
            }
            if (staged->write(piece)) return true;
            self->problem_ = "cannot write to the staging folder";
            return false;
        },
        budget_.secondsLeft(desktop.now()),
        [self, staged, index](bool received) {
            const ManifestFile& file = self->files_[index];
            if (!received) {
                // The transfer may have been ended by the deadline it was given, before any
                // piece came late enough to be refused here.
                if (self->problem_.empty())
                    self->problem_ = self->budget_.overtime(self->updater_->desktop_.now())
                                         .value_or("cannot fetch " + file.path);
                return self->finishInstall(false);
            }
            if (staged->digest() != file.sha256) {
                self->problem_ = file.path + " does not match its digest";
                return self->finishInstall(false);
            }
            if (!staged->commit()) {
                self->problem_ = "cannot write " + file.path;
                return self->finishInstall(false);
            }
            self->downloadNextFile(index + 1);
        });
}

std::optional<std::string> BundleInstall::missingFromStaging() const {
    // A path listed twice holds what its last entry asked for.
    std::map<std::string, std::string> expected;
    for (const auto& file : files_) expected[file.path] = file.sha256;
    for (const auto& [path, sha256] : expected) {
        const fs::path at = staging_ / path;
        int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return path + " is missing from the staging folder";
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        const bool matches = regular && sha256OfOpenFile(fd) == sha256;
        ::close(fd);
        if (!matches) return path + " in the staging folder does not match its digest";
    }
    return std::nullopt;
}

void BundleInstall::finishInstall(bool succeeded) {
    if (succeeded) {
        // Every listed file must be in place with its digest before the folder can become a
        // build: whatever removed or changed one meanwhile, an incomplete bundle is never
        // marked ready.
        if (auto missing = missingFromStaging()) {
            problem_ = *missing;
            succeeded = false;
        }
    }
    if (!succeeded) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
        return finish(Outcome::failed("download", problem_, latest_.build));
    }
    const fs::path installed = installedFolder();
    // Every file must be on disk before the folder can be chosen; once placed and marked it
    // may be, even after a power cut.
    if (!flushFileSystemOf(staging_) || !placeStagingFolder(installed)) {
        std::error_code ec;
        fs::remove_all(staging_, ec);
        return finish(Outcome::failed("cannot place", "cannot move the staging folder to " + installed.string(),
                                      latest_.build));
    }
    flushFolderToDisk(updater_->bundlesFolder());
    if (!atomicWrite(installed / ".ready", std::to_string(latest_.build) + "\n"))
        return finish(Outcome::failed("cannot place", "cannot write the ready marker", latest_.build));
    updater_->forgiveBad(latest_.build);
    finish(Outcome::ready(latest_.build));
}

fs::path BundleInstall::installedFolder() const {
    return updater_->bundlesFolder() / std::to_string(latest_.build);
}

bool BundleInstall::placeStagingFolder(const fs::path& installed) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(installed, ec))) {
        // A folder of the same build that another running host serves stays where it is.
        std::optional<FolderLock> replacing;
        const fs::path marker = installed / ".ready";
        if (fs::exists(fs::symlink_status(marker, ec))) {
            replacing = FolderLock::take(marker, FolderLock::Kind::exclusive, false, true);
            if (!replacing) return false;
        }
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
    installLock_.reset();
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
