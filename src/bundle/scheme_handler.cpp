#include "bundle/scheme_handler.h"

#include "bundle/bundle_updater.h"
#include "bundle/mime_types.h"
#include "bundle/request_path.h"
#include "common/file_read.h"
#include "common/regular_file.h"

namespace quor {
namespace fs = std::filesystem;

namespace {

// The real path of file when it lies under the real path of root. A symbolic link inside the
// bundle may point anywhere; only what really lies under the root is served.
std::optional<fs::path> realPathInside(const fs::path& file, const fs::path& root) {
    std::error_code ec;
    auto realRoot = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    auto realFile = fs::canonical(file, ec);
    if (ec) return std::nullopt;
    auto rootIt = realRoot.begin();
    auto fileIt = realFile.begin();
    for (; rootIt != realRoot.end(); ++rootIt, ++fileIt)
        if (fileIt == realFile.end() || *fileIt != *rootIt) return std::nullopt;
    if (fileIt == realFile.end()) return std::nullopt;
    return realFile;
}

}  // namespace

BundleSchemeHandler::BundleSchemeHandler(Desktop& desktop) : desktop_(desktop) {}

SchemeReply BundleSchemeHandler::answer(const std::string& url) const {
    return answerFromRoot(BundleUpdater::shared(desktop_)->activeRoot(), url);
}

std::optional<BundleSchemeHandler::BundleFile> BundleSchemeHandler::locate(const fs::path& root,
                                                                          const std::string& url) {
    auto relative = bundleRelativePath(url);
    if (!relative) return std::nullopt;
    auto real = realPathInside(root / *relative, root);
    if (!real) return std::nullopt;
    // The type follows the name the page asked for, not where a link inside the bundle leads.
    std::string name = relative->filename().string();
    auto dot = name.rfind('.');
    return BundleFile{std::move(*real), mimeType(dot == std::string::npos ? std::string_view()
                                                                           : std::string_view(name).substr(dot + 1))};
}

SchemeReply BundleSchemeHandler::answerFromRoot(const fs::path& root, const std::string& url) {
    auto file = locate(root, url);
    if (!file) return SchemeReply::failure();
    std::shared_ptr<const RegularFile> opened = RegularFile::open(file->path);
    if (!opened) return SchemeReply::failure();

    SchemeReply reply;
    reply.ok = true;
    reply.errorCode = 0;
    reply.mimeType = std::move(file->mimeType);
    reply.textEncoding = "utf-8";
    // Requests are answered on the main thread: reading a big file whole there would keep the
    // window from drawing (100 MB took 2 s), so it is handed over open, already bound to what
    // the path named now.
    if (opened->size() > kLargestReadAtOnce) {
        reply.expectedLength = static_cast<std::int64_t>(opened->size());
        reply.file = std::move(opened);
        return reply;
    }
    auto data = readWholeFile(*opened);
    if (!data) return SchemeReply::failure();
    reply.expectedLength = static_cast<std::int64_t>(data->size());
    reply.body = std::move(*data);
    return reply;
}

}  // namespace quor
