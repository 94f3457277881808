// The key/value store's write-ahead journal. A put is safe once its record is in the journal:
// one flush of a file whose blocks already exist, which the disk does far faster than the
// flush and rename of a new file. The entry is then replaced without a flush of its own: the
// value goes into a spare file beside it and the two swap names, so readers see the old
// content or the new, and the old file is the next spare. Entries written since the last
// checkpoint are made durable together when the journal fills, and replayed from the journal
// if a crash or power cut came first. Everything runs on the store queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class StoreJournal {
public:
    static constexpr std::size_t kDefaultCapacity = 4 << 20;

    // file: the journal; entries: the folder of entry files it writes to.
    StoreJournal(std::filesystem::path file, std::filesystem::path entries,
                 std::size_t capacity = kDefaultCapacity);
    ~StoreJournal();
    StoreJournal(const StoreJournal&) = delete;
    StoreJournal& operator=(const StoreJournal&) = delete;

    // Replays what an earlier run logged, then starts an empty journal. Once, before the
    // first command. Without a usable journal file (another process holds it, say) every put
    // flushes and renames its own entry instead. When a logged entry cannot be restored (a
    // full disk), writes are refused until a later attempt restores it: a write now could be
    // overwritten by that older record later.
    void recover();

    // Puts value in the entry file called name. true once the value is durable and readers
    // see it; false when it cannot be written, and the entry then keeps its old content.
    bool put(const std::string& name, std::string_view value);

    // Removes entry files, logged first where the journal could otherwise bring one back.
    // false when nothing could be removed safely.
    bool remove(const std::vector<std::string>& names);

    bool journaling() const { return state_ == State::journaling; }

private:
    enum class State { direct, journaling, replayPending };
    enum class Kind : std::uint32_t { put = 1, remove = 2 };

    bool replay();
    // The two halves of replacing an entry: the value into the spare file, then the spare
    // in for the entry.
    bool fillSpare(std::string_view value);
    bool swapSpareIn(const std::string& name);
    void removeLeftoverFiles();
    // Makes the file at least end bytes long, in zeros flushed to disk.
    bool growTo(std::uint64_t end);
    bool checkpoint();
    bool startEpoch(std::uint64_t epoch);
    void appendRecord(std::string& buffer, std::uint64_t sequence, Kind kind, std::string_view name,
                      std::string_view value) const;
    bool writeAndFlush(const std::string& buffer, std::uint64_t offset);
    void invalidateRecordAt(std::uint64_t offset);
    void close();

    const std::filesystem::path file_;
    const std::filesystem::path entries_;
    const std::size_t capacity_;
    State state_ = State::direct;
    int fd_ = -1;
    std::uint64_t size_ = 0;  // of the file
    std::uint64_t epoch_ = 0;
    std::uint64_t sequence_ = 0;  // of the next record
    std::uint64_t tail_ = 0;      // where the next record goes
    std::set<std::string> written_;  // entries replaced without a flush since the checkpoint
    std::filesystem::path spare_;    // empty when there is none yet
};

}  // namespace quor
