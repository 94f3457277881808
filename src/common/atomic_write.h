// The one way the host writes a file: a reader sees the old content or the new, never a part,
// also after a crash or power cut.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

// What is left of a replacement once the new content is in place under the target's name:
// removing the replaced file and, unless something else already answers for durability,
// flushing the folder so that the rename itself survives a power cut. Neither changes what a
// reader sees, and together they cost about as much as the write, so a writer that answers
// someone finishes them after answering. A tail nobody finished finishes when destroyed.
class WriteTail {
public:
    WriteTail() = default;
    WriteTail(WriteTail&& other) noexcept;
    WriteTail& operator=(WriteTail&& other) noexcept;
    WriteTail(const WriteTail&) = delete;
    WriteTail& operator=(const WriteTail&) = delete;
    ~WriteTail() { finish(); }

    void finish();

private:
    friend class StagedFile;

    std::filesystem::path displaced_;  // the old content under a temporary name, if any
    std::filesystem::path folderToFlush_;
    bool pending_ = false;
};

// A new content written to a temporary file beside its target, not yet in place. Dropping
// it without swapping it in removes the temporary file.
class StagedFile {
public:
    enum class Flush { data, none };

    // nothing when the temporary file cannot be made or written (or, with Flush::data,
    // flushed to disk), and for a target name the file system would refuse.
    static std::optional<StagedFile> stage(const std::filesystem::path& target,
                                           std::string_view bytes, Flush flush);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    // Puts the new content in place at once; the rest is left in tail. With flushFolder the
    // tail also flushes the folder. false (target untouched) when the file system refuses.
    bool swapIn(WriteTail& tail, bool flushFolder);

private:
    StagedFile(std::filesystem::path target, std::string temporary)
        : target_(std::move(target)), temporary_(std::move(temporary)) {}

    std::filesystem::path target_;
    std::string temporary_;  // empty once swapped in or handed on
};

// Writes bytes to a temporary file in target's folder, flushes its data to disk and swaps it
// in for target, leaving the rest in tail. false (and target untouched) on any failure.
bool atomicWrite(const std::filesystem::path& target, std::string_view bytes, WriteTail& tail);

// The same, finished before it returns.
bool atomicWrite(const std::filesystem::path& target, std::string_view bytes);

// Makes the file's content durable; false when the file system reports an error.
bool flushFileToDisk(const std::filesystem::path& file);
// Makes the folder's entries (names added, renamed or removed) durable.
bool flushFolderToDisk(const std::filesystem::path& folder);

}  // namespace quor
