// Opens the active bundle's audio and video for the web view's media players. The players read
// the app scheme's files by themselves, at whatever offsets they seek to, from a descriptor
// this hands them (see Desktop::serveMediaFiles), not through the scheme handler's whole-file
// answers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/regular_file.h"
#include "platform/desktop.h"

namespace quor {

class MediaFileServer {
public:
    using ActiveRoot = std::function<std::filesystem::path()>;

    // Serves the shared updater's active bundle through the desktop.
    explicit MediaFileServer(Desktop& desktop);
    // Opens files of whatever activeRoot names at the moment of each request (asked on any
    // thread). A desktop that cannot serve leaves the app scheme's media unplayable and
    // changes nothing else.
    MediaFileServer(ActiveRoot activeRoot, Desktop& desktop);
    ~MediaFileServer();
    MediaFileServer(const MediaFileServer&) = delete;
    MediaFileServer& operator=(const MediaFileServer&) = delete;

    // The file an app-scheme address names, found exactly as the scheme handler finds it, and
    // open; nothing for any other address, a path that leads out of the bundle, or anything but
    // a regular file. Any thread.
    static std::unique_ptr<RegularFile> open(const std::filesystem::path& root, std::string_view address);

private:
    std::unique_ptr<MediaFileService> service_;
};

}  // namespace quor
