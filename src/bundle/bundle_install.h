// One install of a bundle build: the manifest, every file brought into a staging folder and
// verified, the folder moved into place under the build number and marked ready.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundle/bundle_manifest.h"
#include "bundle/bundle_updater.h"
#include "bundle/folder_lock.h"
#include "bundle/install_budget.h"
#include "bundle/staged_file.h"

namespace quor {

class BundleInstall : public std::enable_shared_from_this<BundleInstall> {
public:
    // The caller has set busy; the install clears it on the main thread before completion
    // gets the outcome.
    static void start(const std::shared_ptr<BundleUpdater>& updater, BundleUpdater::Latest latest,
                      BundleUpdater::OutcomeHandler completion);

    BundleInstall(const std::shared_ptr<BundleUpdater>& updater, BundleUpdater::Latest latest,
                  BundleUpdater::OutcomeHandler completion);

private:
    using Outcome = BundleUpdater::Outcome;

    // One install per bundles folder, across every host that shares it; false when another
    // holds it.
    bool takeInstallLock();
    void manifestArrived(BundleUpdater::Fetched fetched);
    // Brings the files from index on into the staging folder. Files found in a local bundle
    // are taken in a loop, so a long run of them never deepens the stack; a download resumes
    // the loop from its completion.
    void downloadNextFile(std::size_t index);
    bool copiedFromLocalBundle(const ManifestFile& file, const std::filesystem::path& destination);
    // How files of root may be reused: linked only from downloaded bundles.
    LocalReuse reuseFrom(const std::filesystem::path& root) const;
    void download(std::size_t index, const std::filesystem::path& destination);
    // Why the staging folder does not hold every listed file with its digest, or nothing.
    std::optional<std::string> missingFromStaging() const;
    void finishInstall(bool succeeded);
    std::filesystem::path installedFolder() const;
    // Moves the finished staging folder to the build's own folder; false when it cannot.
    bool placeStagingFolder(const std::filesystem::path& installed);
    void finish(Outcome outcome);

    std::shared_ptr<BundleUpdater> updater_;
    BundleUpdater::Latest latest_;
    BundleUpdater::OutcomeHandler completion_;
    std::filesystem::path staging_;
    std::vector<ManifestFile> files_;
    InstallBudget budget_;
    std::optional<FolderLock> installLock_;
    // Why the last step failed, for the journal.
    std::string problem_;
};

}  // namespace quor
