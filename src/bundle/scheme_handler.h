// Serves every request of the app scheme from the active bundle's folder.
#pragma once

#include <cstdint>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/web_view.h"

namespace quor {

class Desktop;

class BundleSchemeHandler {
public:
    // Holds no state: each request reads the shared updater's active root afresh, so a
    // fallback or an adopted bundle takes effect with the next request.
    explicit BundleSchemeHandler(Desktop& desktop);

    // Answered inside the call: the file's whole content, or, past kLargestReadAtOnce, the
    // file opened for the web view to read as it goes. Every failure, including a path that
    // would leave the active root, is the "file does not exist" error.
    SchemeReply answer(const std::string& url) const;
    static constexpr std::uint64_t kLargestReadAtOnce = 256 * 1024;

    // The same answer from a given bundle folder.
    static SchemeReply answerFromRoot(const std::filesystem::path& root, const std::string& url);

    // The file a request names under root, by the rules every answer follows, and its content
    // type; nothing for a path that is malformed or leads outside root. The file is not opened,
    // and may still turn out missing or not a regular file.
    struct BundleFile {
        std::filesystem::path path;  // resolved, with no symbolic link left in it
        std::string mimeType;
    };
    static std::optional<BundleFile> locate(const std::filesystem::path& root, const std::string& url);

private:
    Desktop& desktop_;
};

}  // namespace quor
