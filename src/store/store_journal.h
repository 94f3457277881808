// The key/value store's write-ahead journal. A put is safe once its record is in the journal:
// one flush of a file whose blocks already exist, which the disk does far faster than the
// flush and rename of a new file. Puts that arrive together share that flush: their records
// go to the journal in one write, behind one flush, and none is answered before it. The entry
// is then replaced without a flush of its own: the value goes into a fresh file beside it,
// which takes the entry's place, so readers (also one that still has the old file open) see
// the old content or the new. Entries written since the last checkpoint are made durable
// together when the journal fills or the store closes, and replayed from the journal only if
// a crash or power cut came first. Everything runs on the store queue.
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
    // Commits whatever was staged before it.
    bool put(const std::string& name, std::string_view value);

    // Group commit: stage() takes a put into the group under way without flushing anything;
    // commit() writes the group's records at once, flushes them once, then replaces the
    // entries in staging order (so the last put of an entry wins). A put is neither durable
    // nor visible before the commit that covers it. takeOutcomes() hands over, in staging
    // order, what each put committed since the last call came to (the same as put()'s
    // result). A group that would overflow the journal, or hold too many fresh files, is
    // committed early by stage() itself; a put decided without the journal (refused, too big,
    // no journal) commits the group before it, so outcomes never change order.
    void stage(const std::string& name, std::string_view value);
    void commit();
    std::vector<bool> takeOutcomes();
    bool hasStaged() const { return !staged_.empty(); }

    // For when the queue has nothing else to do: what the last puts left for later, off the
    // way of their replies. The old contents they replaced are removed, and a fresh file is
    // made ready for the next put. Nothing a reader or a replay relies on waits for it.
    void tidy();

    // Removes entry files; true once their removal is durable (logged, or the folder flushed),
    // so neither a replay nor a power cut brings one back. false when that could not be made
    // so; the entries are then still there unless only the folder's last flush failed.
    // Commits whatever was staged before it.
    bool remove(const std::vector<std::string>& names);

    // The orderly end: commits what is staged, makes every entry written since the checkpoint durable, retires the
    // journal's records (their bytes too) and lets go of the journal, so the next start
    // replays nothing and entries changed while the host was closed stay as they are. Later
    // writes flush their own entries. false when the checkpoint failed; a crash's replay then
    // still covers the entries.
    bool close();

    bool journaling() const { return state_ == State::journaling; }

    // Tests: a step for which fail returns true fails as if the disk had refused it. Steps:
    // "record" (a group's records, or a removal's, written and flushed at once), "swap" (a
    // fresh file taking an entry's place, once per put), "invalidate", "header", "sync folder"
    // (the entries folder, at a checkpoint and after removals logged without records), and at
    // a checkpoint "syncfs DEV" (the whole file system with that device number) or
    // "flush NAME" (one entry).
    void injectFaults(std::function<bool(std::string_view step)> fail) { fail_ = std::move(fail); }

private:
    enum class State { direct, journaling, replayPending };
    enum class Kind : std::uint32_t { put = 1, remove = 2 };

    // A value written into a fresh temporary file beside the entries, waiting to take an
    // entry's place. It is held locked while it exists, so another host's start does not take
    // it for a leftover.
    struct Fresh {
        std::string path;
        int fd = -1;
    };
    // A put of the group under way: its record is in group_, its value in its fresh file.
    struct Staged {
        std::string name;
        Fresh fresh;
        std::uint64_t offset;  // of its record in the journal, once written
    };
    // At most this many puts share a flush: each holds a fresh file open until then.
    static constexpr std::size_t kMostStaged = 64;

    bool replay();
    bool makeFresh(Fresh& fresh, const std::filesystem::path& folder, std::string_view prefix);
    void findSpareFolder();
    // The spare if there is one, else a new fresh file, with value in it.
    bool fillFresh(Fresh& fresh, std::string_view value);
    bool swapFreshIn(Fresh& fresh, const std::string& name);
    static void dropFresh(Fresh& fresh);
    void dropStaged();
    void removeReplaced();
    // A put decided without the group: the group goes first, so outcomes keep their order.
    void settle(bool ok);
    void removeLeftoverFiles();
    // Makes the records from offset to the tail unreplayable (the first of them is at
    // sequence): their puts are answered as failed. Records before offset stay in force.
    void retireRecordsFrom(std::uint64_t offset, std::uint64_t sequence);
    // Makes every record unreplayable, by a checkpoint or, failing that, by giving up the
    // journal: for when answered records lie behind the one to retire.
    void retireAllRecords();
    bool failing(std::string_view step) const { return fail_ && fail_(step); }
    // Makes the file at least end bytes long, in zeros flushed to disk.
    bool growTo(std::uint64_t end);
    bool checkpoint();
    bool flushEntriesFolder();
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
    std::vector<Staged> staged_;     // the group under way
    std::string group_;              // its records, to be written at tail_
    std::vector<bool> outcomes_;     // of committed puts, not yet taken
    Fresh spare_;                    // made ready by tidy()
    // Where spares are made: beside the journal, so that the entries folder holds entries
    // only. Empty when a file there cannot be renamed into the entries folder.
    std::filesystem::path spareFolder_;
    // Files that took an entry's place, held until tidy() (dropping one closes it, and
    // removes the old content the exchange left under its former name).
    std::vector<Fresh> replaced_;
    std::function<bool(std::string_view)> fail_;
};

}  // namespace quor
