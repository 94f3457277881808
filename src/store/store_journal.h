// The key/value store's write-ahead journal. A put is safe once its record is in the journal:
// one flush of a file whose blocks already exist, which the disk does far faster than the
// flush and rename of a new file. The entry is then replaced without a flush of its own: the
// value goes into a fresh file beside it, which is renamed over the entry, so readers (also
// one that still has the old file open) see the old content or the new. Entries written since
// the last checkpoint are made durable together when the journal fills or the store closes,
// and replayed from the journal only if a crash or power cut came first. Everything runs on
// the store queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

    // The orderly end: makes every entry written since the checkpoint durable, retires the
    // journal's records (their bytes too) and lets go of the journal, so the next start
    // replays nothing and entries changed while the host was closed stay as they are. Later
    // writes flush their own entries. false when the checkpoint failed; a crash's replay then
    // still covers the entries.
    bool close();

    bool journaling() const { return state_ == State::journaling; }

    // Tests: a step for which fail returns true fails as if the disk had refused it. Steps:
    // "record", "swap", "invalidate", "header", and at a checkpoint "syncfs DEV" (the whole
    // file system with that device number) or "flush NAME" (one entry).
    void injectFaults(std::function<bool(std::string_view step)> fail) { fail_ = std::move(fail); }

private:
    enum class State { direct, journaling, replayPending };
    enum class Kind : std::uint32_t { put = 1, remove = 2 };

    bool replay();
    // The two halves of replacing an entry: the value into a fresh temporary file, then that
    // file renamed over the entry. The fresh file is held locked while it exists, so another
    // host's start does not take it for a leftover.
    bool fillFresh(std::string_view value);
    bool swapFreshIn(const std::string& name);
    void dropFresh();
    void removeLeftoverFiles();
    // Makes a failed put's record unreplayable, by the cheapest means that works.
    void retireRecordAt(std::uint64_t offset);
    bool failing(std::string_view step) const { return fail_ && fail_(step); }
    // Makes the file at least end bytes long, in zeros flushed to disk.
    bool growTo(std::uint64_t end);
    bool checkpoint();
    bool startEpoch(std::uint64_t epoch);
    void appendRecord(std::string& buffer, std::uint64_t sequence, Kind kind, std::string_view name,
                      std::string_view value) const;
    bool writeAndFlush(const std::string& buffer, std::uint64_t offset);
    bool invalidateRecordAt(std::uint64_t offset);
    // Overwrites the records of the epoch just retired, so no removed value stays readable.
    void eraseRetiredRecords();
    void closeFile();

    const std::filesystem::path file_;
    const std::filesystem::path entries_;
    const std::size_t capacity_;
    State state_ = State::direct;
    int fd_ = -1;
    std::uint64_t size_ = 0;  // of the file
    std::uint64_t epoch_ = 0;
    std::uint64_t sequence_ = 0;  // of the next record
    std::uint64_t tail_ = 0;      // where the next record goes
    std::uint64_t dirtyEnd_ = 0;  // end of the bytes records may occupy, retired or not
    std::set<std::string> written_;  // entries replaced without a flush since the checkpoint
    std::string fresh_;              // the fresh file of the put under way
    int freshFd_ = -1;
    std::function<bool(std::string_view)> fail_;
};

}  // namespace quor
