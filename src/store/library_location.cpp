#include "store/library_location.h"

#include <unistd.h>

#include <variant>

#include "store/store_bridge.h"
#include "store/store_message.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::optional<DefaultData> storedBookmark(Desktop& desktop) {
    auto value = desktop.defaults().get(kLibraryBookmarkKey);
    if (!value) return std::nullopt;
    if (auto* data = std::get_if<DefaultData>(&*value)) return *data;
    return std::nullopt;
}

void createLibraryFolders(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root / "Projects", ec);
    fs::create_directories(root / "Backups", ec);
}

// Whether this process can make a file in folder. Trying is the only sure test: permission
// bits say nothing for a read-only mount, and nothing at all to the superuser.
bool canWriteInto(const fs::path& folder) {
    std::string pattern = (folder / ".cv-probe-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(pattern.c_str());
    return true;
}

}  // namespace

std::optional<DefaultData> libraryBookmarkFromFolder(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return std::nullopt;
    // A folder the library could not be written into is refused as its reference would be:
    // the previous choice stays in force.
    if (!canWriteInto(folder)) return std::nullopt;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) return std::nullopt;
    absolute = absolute.lexically_normal();
    // "/a/b/" would come back as a root path with a trailing separator in every reply.
    if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
    const std::string text = absolute.string();
    return DefaultData(text.begin(), text.end());
}

std::optional<fs::path> folderFromLibraryBookmark(const DefaultData& bookmark) {
    const std::string text(bookmark.begin(), bookmark.end());
    // A NUL would cut the path short in every system call; a relative path would depend on
    // the working folder. Neither came from libraryBookmarkFromFolder.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path folder(text);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::nullopt;
    return folder;
}

fs::path StoreBridge::defaultLibraryFolder() const {
    return desktop_.applicationSupportFolder() / "Corvane";
}

fs::path StoreBridge::resolveLibraryRoot() {
    if (cachedRoot_) return *cachedRoot_;
    // A stored choice that no longer works (the folder was removed, or made read-only) gives
    // the default folder for this run only: the choice stays stored, so the next run tries it
    // again and "custom" keeps saying a choice exists.
    if (auto bookmark = storedBookmark(desktop_))
        if (auto folder = folderFromLibraryBookmark(*bookmark)) return *(cachedRoot_ = *folder);
    return *(cachedRoot_ = defaultLibraryFolder());
}

void StoreBridge::adoptLibraryFolder(const fs::path& folder) {
    // A path gives no access that has to be handed back, so the previous root is simply
    // forgotten.
    cachedRoot_.reset();
    // When no reference can be made, the previous choice (or the default) stays in force.
    if (auto bookmark = libraryBookmarkFromFolder(folder))
        desktop_.defaults().set(kLibraryBookmarkKey, *bookmark);
}

Json vellRoot(const Json&, StoreBridge& bridge) {
    const fs::path root = bridge.resolveLibraryRoot();
    Json reply = storeSuccess();
    reply["path"] = textForPage(root);
    reply["projects"] = textForPage(root / "Projects");
    reply["backups"] = textForPage(root / "Backups");
    reply["custom"] = storedBookmark(bridge.desktop()).has_value();
    return reply;
}

Json adoptChosenLibraryFolder(StoreBridge& bridge, const fs::path& folder) {
    bridge.adoptLibraryFolder(folder);
    const fs::path root = bridge.resolveLibraryRoot();
    createLibraryFolders(root);
    Json reply = storeSuccess();
    reply["path"] = textForPage(root);
    return reply;
}

}  // namespace quor
