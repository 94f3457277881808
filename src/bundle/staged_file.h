// Files of a bundle being installed. Each appears under its name complete or not at all
// (written beside it, then renamed), but none is flushed on its own: the installer flushes the
// whole staging folder once before it places the bundle and marks it ready, which costs one
// file-system commit instead of one per file. Until the marker exists a crash can leave
// files short, and then the folder is never chosen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/sha256.h"

namespace quor {

class StagedFile {
public:
    // A temporary file beside destination, whose missing folders are created; nothing when it
    // cannot be made.
    static std::unique_ptr<StagedFile> create(const std::filesystem::path& destination);
    ~StagedFile();  // removes the temporary file unless committed

    // Appends and hashes; false once any write has failed.
    bool write(std::string_view piece);
    // Makes the file a copy-on-write clone of the open file source (FICLONE) and hashes what
    // it then holds; false, with the file still empty, where the file system cannot.
    bool cloneFrom(int source);
    // The digest of everything written, in lower-case hexadecimal.
    std::string digest();
    // Closes the file and renames it over destination; false (and nothing left) on failure.
    bool commit();

private:
    StagedFile(int fd, std::filesystem::path temporary, std::filesystem::path destination);

    int fd_ = -1;
    bool failed_ = false;
    bool committed_ = false;
    std::filesystem::path temporary_;
    std::filesystem::path destination_;
    Sha256 hasher_;
};

// How a file found in a local bundle may be placed in the staging folder.
enum class LocalReuse {
    // A second name for the same file where the file system allows: only for files of
    // downloaded bundles, which nothing ever writes once installed.
    linkOrCopy,
    // Never the same file: a folder the user may edit (a source tree, a --bundle folder, an
    // installation in their home) must not change an installed, verified bundle through a
    // shared inode. A copy-on-write clone where the file system has them, else a copy.
    copyOnly,
};

// Places source's file at destination when its bytes have the digest sha256. mayCopy is asked
// with the file's size before any bytes are copied (not for a link). false, with nothing left
// at destination, when it cannot be read, differs, is refused or cannot be placed.
bool stageLocalCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::string& sha256, LocalReuse reuse,
                    const std::function<bool(std::uint64_t size)>& mayCopy);

// Makes everything written on the file system that holds folder durable at once.
bool flushFileSystemOf(const std::filesystem::path& folder);

}  // namespace quor
