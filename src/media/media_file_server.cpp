#include "media/media_file_server.h"

#include <string>

#include "bundle/bundle_updater.h"
#include "bundle/scheme_handler.h"

namespace quor {

namespace {
// The pages all live under this origin; a player is never given another app-scheme host.
constexpr std::string_view kAppOrigin = "corvane://app/";
}  // namespace

MediaFileServer::MediaFileServer(Desktop& desktop)
    : MediaFileServer([updater = BundleUpdater::shared(desktop)] { return updater->activeRoot(); }, desktop) {}

MediaFileServer::MediaFileServer(ActiveRoot activeRoot, Desktop& desktop) {
    // The root is read at each request: after a switch of bundles, a name the page plays
    // again is the new bundle's file, while a player that already holds the old one keeps it.
    service_ = desktop.serveMediaFiles([activeRoot = std::move(activeRoot)](std::string_view address) {
        return open(activeRoot(), address);
    });
}

MediaFileServer::~MediaFileServer() = default;

std::unique_ptr<RegularFile> MediaFileServer::open(const std::filesystem::path& root, std::string_view address) {
    if (address.substr(0, kAppOrigin.size()) != kAppOrigin) return nullptr;
    const auto located = BundleSchemeHandler::locate(root, std::string(address));
    if (!located) return nullptr;
    return RegularFile::open(located->path);
}

}  // namespace quor
