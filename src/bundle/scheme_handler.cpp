#include "bundle/scheme_handler.h"

#include "bundle/bundle_updater.h"
#include "bundle/mime_types.h"
#include "bundle/request_path.h"
#include "common/file_read.h"

namespace quor {
namespace fs = std::filesystem;

namespace {

// A symbolic link inside the bundle may point anywhere; only what really lies under the root
// is served.
bool liesInside(const fs::path& file, const fs::path& root) {
    std::error_code ec;
    auto realRoot = fs::canonical(root, ec);
    if (ec) return false;
    auto realFile = fs::canonical(file, ec);
    if (ec) return false;
    auto rootIt = realRoot.begin();
    auto fileIt = realFile.begin();
    for (; rootIt != realRoot.end(); ++rootIt, ++fileIt)
        if (fileIt == realFile.end() || *fileIt != *rootIt) return false;
    return fileIt != realFile.end();
}

}  // namespace

BundleSchemeHandler::BundleSchemeHandler(Desktop& desktop) : desktop_(desktop) {}

SchemeReply BundleSchemeHandler::answer(const std::string& url) const {
    return answerFromRoot(BundleUpdater::shared(desktop_)->activeRoot(), url);
}

SchemeReply BundleSchemeHandler::answerFromRoot(const fs::path& root, const std::string& url) {
    auto relative = bundleRelativePath(url);
    if (!relative) return SchemeReply::failure();
    const fs::path file = root / *relative;
    if (!liesInside(file, root)) return SchemeReply::failure();
    auto data = readWholeFile(file);
    if (!data) return SchemeReply::failure();

    SchemeReply reply;
    reply.ok = true;
    reply.errorCode = 0;
    std::string name = relative->filename().string();
    auto dot = name.rfind('.');
    reply.mimeType = mimeType(dot == std::string::npos ? std::string_view() :
                                                         std::string_view(name).substr(dot + 1));
    reply.expectedLength = static_cast<std::int64_t>(data->size());
    reply.textEncoding = "utf-8";
    reply.body = std::move(*data);
    return reply;
}

}  // namespace quor
