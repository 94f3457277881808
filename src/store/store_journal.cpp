#include "store/store_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <utility>

#include "common/atomic_write.h"
#include "common/file_name.h"
#include "common/folder_listing.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The first block holds the header; records follow it back to back.
constexpr std::uint64_t kHeaderBlock = 4096;
constexpr char kHeaderMagic[8] = {'Q', 'U', 'O', 'R', 'J', 'N', 'L', '2'};
constexpr std::uint32_t kRecordMagic = 0x4356524a;  // "JRVC" on disk
// Spares, made ready beside the journal for the next put.
constexpr std::string_view kSparePrefix = ".cv-store-spare-";

struct Header {
    char magic[8];
    std::uint64_t epoch;
    std::uint32_t crc;  // of epoch
    std::uint32_t reserved;
};

struct RecordHead {
    std::uint32_t magic;
    std::uint32_t crc;  // of everything after this field, name and value included
    std::uint64_t epoch;
    std::uint64_t sequence;
    std::uint32_t kind;
    std::uint32_t nameBytes;
    std::uint64_t valueBytes;
    // Wall-clock time the record was written, in nanoseconds. Replay does not read it (see
    // replay()); it is written so that an older build, which skips a record when the
    // entry file is newer than this, can replay a journal this one left.
    std::int64_t time;
};
static_assert(sizeof(RecordHead) == 48);
constexpr std::size_t kCrcStart = offsetof(RecordHead, epoch);

std::uint32_t crcOf(const void* bytes, std::size_t size, std::uint32_t crc = 0) {
    const auto* data = static_cast<const Bytef*>(bytes);
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, data, chunk));
        data += chunk;
        size -= chunk;
    }
    return crc;
}

std::uint32_t headerCrc(std::uint64_t epoch) { return crcOf(&epoch, sizeof epoch); }

// A record's check: the head's fields after the check itself, then the name and the value.
std::uint32_t recordCrc(const RecordHead& head, std::string_view name, std::string_view value) {
    std::uint32_t crc = crcOf(reinterpret_cast<const char*>(&head) + kCrcStart, sizeof head - kCrcStart);
    return crcOf(value.data(), value.size(), crcOf(name.data(), name.size(), crc));
}

bool readAllAt(int fd, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// For a file whose header is unreadable: an epoch no record left in it can carry.
std::uint64_t freshEpoch() {
    std::random_device random;
    return (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

bool writeAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

StoreJournal::StoreJournal(fs::path file, fs::path entries, std::size_t capacity)
    : file_(std::move(file)), entries_(std::move(entries)), capacity_(capacity) {}

// Without close(): what a crash leaves, so the next start replays the records.
StoreJournal::~StoreJournal() {
    dropStaged();
    removeReplaced();
    dropFresh(spare_);
    closeFile();
}

void StoreJournal::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool StoreJournal::close() {
    commit();
    removeReplaced();
    dropFresh(spare_);
    const bool ok = state_ != State::journaling || checkpoint();
    // Later writes (none are expected) flush their own entries.
    closeFile();
    state_ = State::direct;
    return ok;
}

void StoreJournal::recover() {
    dropStaged();
    removeReplaced();
    dropFresh(spare_);
    closeFile();
    written_.clear();
    state_ = State::direct;
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // A second host on the same folders must not replay or reset this one's records.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return closeFile();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return closeFile();
    size_ = static_cast<std::uint64_t>(st.st_size);
    dirtyEnd_ = size_;  // whatever an earlier run left is erased by the first checkpoint
    removeLeftoverFiles();
    findSpareFolder();

    Header header{};
    const bool known = readAllAt(fd_, reinterpret_cast<char*>(&header), sizeof header, 0) &&
                       std::memcmp(header.magic, kHeaderMagic, sizeof kHeaderMagic) == 0 &&
                       header.crc == headerCrc(header.epoch);
    epoch_ = known ? header.epoch : freshEpoch();
    // The file gets its full size now, so that no put pays for growing it (a short one,
    // left by a start that was cut off, grows from where it stopped). The checkpoint makes
    // the replayed entries durable and retires their records.
    if ((!known || replay()) && growTo(kHeaderBlock + capacity_) && checkpoint()) {
        state_ = State::journaling;
        return;
    }
    if (!known) return closeFile();
    state_ = State::replayPending;
}

bool StoreJournal::replay() {
    // Only each entry's last record counts, applied once: replaying records one by one would
    // show, to anyone looking while it runs (or after a kill in the middle), a value the page
    // had since removed or replaced.
    struct Last {
        std::uint32_t kind;
        std::string value;
    };
    std::map<std::string, Last> last;
    std::uint64_t offset = kHeaderBlock;
    std::string body;
    for (std::uint64_t expected = 0;; ++expected) {
        RecordHead head{};
        if (offset + sizeof head > size_ ||
            !readAllAt(fd_, reinterpret_cast<char*>(&head), sizeof head, offset))
            break;
        const std::uint64_t bodyStart = offset + sizeof head;
        if (head.magic != kRecordMagic || head.epoch != epoch_ || head.sequence != expected ||
            head.nameBytes > size_ - bodyStart || head.valueBytes > size_ - bodyStart - head.nameBytes) {
            // The journal was closed in order: its records were erased, nothing is left to erase.
            if (expected == 0 && head.magic == 0 && head.epoch == 0) dirtyEnd_ = kHeaderBlock;
            break;
        }
        body.resize(head.nameBytes + head.valueBytes);
        if (!readAllAt(fd_, body.data(), body.size(), bodyStart)) break;
        std::string name = body.substr(0, head.nameBytes);
        const std::string_view value = std::string_view(body).substr(head.nameBytes);
        if (recordCrc(head, name, value) != head.crc) break;  // torn: the write under way
        if (isPlainFileName(name)) last[std::move(name)] = Last{head.kind, std::string(value)};
        offset = bodyStart + body.size();
    }

    // The journal's own order decides, never a file's time. Times lie here: a file server's
    // clock may run ahead of ours, our clock may have been stepped back between two puts, and
    // an entry this replay restored just before a power cut carries a new time over bytes
    // that never reached the disk; each would keep an old or empty value the page was told
    // was saved. Order alone is right because nothing else writes the entries while records
    // are in force: one host runs per data folder (its instance lock), and only the host
    // holding the journal's lock journals at all. What the user changes in the store folder
    // after a crash, before the next start, gives way to the values the page was promised.
    for (const auto& [name, record] : last) {
        const fs::path entry = entries_ / name;
        if (record.kind == static_cast<std::uint32_t>(Kind::put)) {
            Fresh fresh;
            if (!fillFresh(fresh, record.value) || !swapFreshIn(fresh, name)) return false;
            written_.insert(name);
        } else if (record.kind == static_cast<std::uint32_t>(Kind::remove)) {
            // A folder in the entry's place was never an entry; a removal left it as it is.
            if (::unlink(entry.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return false;
        }
    }
    return true;
}

bool StoreJournal::growTo(std::uint64_t end) {
    if (end <= size_) return true;
    // Real zeros, not a hole or a reservation: overwriting blocks that exist changes no
    // file-system metadata, which is what makes a record's flush cheap.
    const std::string zeros(1 << 16, '\0');
    for (std::uint64_t at = size_; at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), end - at));
        if (!writeAllAt(fd_, zeros.data(), n, at)) return false;
        at += n;
    }
    if (::fsync(fd_) != 0 || !flushFolderToDisk(file_.parent_path())) return false;
    size_ = end;
    return true;
}

bool StoreJournal::startEpoch(std::uint64_t epoch) {
    Header header{};
    std::memcpy(header.magic, kHeaderMagic, sizeof kHeaderMagic);
    header.epoch = epoch;
    header.crc = headerCrc(epoch);
    if (failing("header")) return false;
    std::string block(reinterpret_cast<const char*>(&header), sizeof header);
    if (!writeAndFlush(block, 0)) return false;
    epoch_ = epoch;
    sequence_ = 0;
    tail_ = kHeaderBlock;
    written_.clear();
    return true;
}

bool StoreJournal::checkpoint() {
    // Flushing files one by one costs a disk round trip each; past a few dozen, one flush of
    // the whole file system is much faster, even counting what other programs left unwritten.
    // It also reports their write errors, so it is only a shortcut: on failure, flush ours.
    // The file system flushed is the entries' own, reached through the folder: it need not
    // be the journal's (a symbolic link or a mount may put the folder elsewhere).
    constexpr std::size_t kFilesFlushedOneByOne = 32;
    bool synced = false;
    if (written_.size() > kFilesFlushedOneByOne) {
        const int folder = ::open(entries_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat where {};
        synced = folder >= 0 && ::fstat(folder, &where) == 0 &&
                 !failing("syncfs " + std::to_string(where.st_dev)) && ::syncfs(folder) == 0;
        if (folder >= 0) ::close(folder);
    }
    if (!synced) {
        for (const auto& name : written_) {
            // Only an entry that is certainly gone (removed since) needs no flush: one that
            // cannot be looked at may still hold bytes the new epoch would stop answering for.
            std::error_code ec;
            const fs::path entry = entries_ / name;
            if (!fs::exists(entry, ec) && !ec) continue;
            if (ec || failing("flush " + name) || !flushFileToDisk(entry)) return false;
        }
    }
    // The folder too: the names the puts swapped in, and the removals (the replay's included)
    // whose records the new epoch retires.
    if (!flushEntriesFolder() || !startEpoch(epoch_ + 1)) return false;
    eraseRetiredRecords();
    return true;
}

void StoreJournal::eraseRetiredRecords() {
    // The new epoch is on disk, so these records can no longer be replayed; what is left of
    // them is the values themselves, removed entries' included.
    const std::uint64_t end = std::min(dirtyEnd_, size_);
    const std::string zeros(1 << 16, '\0');
    bool ok = true;
    for (std::uint64_t at = kHeaderBlock; ok && at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), end - at));
        ok = writeAllAt(fd_, zeros.data(), n, at);
        at += n;
    }
    if (ok && end > kHeaderBlock && ::fdatasync(fd_) == 0) dirtyEnd_ = kHeaderBlock;
}

void StoreJournal::appendRecord(std::string& buffer, std::uint64_t sequence, Kind kind,
                                std::string_view name, std::string_view value) const {
    RecordHead head{};
    head.magic = kRecordMagic;
    head.epoch = epoch_;
    head.sequence = sequence;
    head.kind = static_cast<std::uint32_t>(kind);
    head.nameBytes = static_cast<std::uint32_t>(name.size());
    head.valueBytes = value.size();
    head.time = now();
    head.crc = recordCrc(head, name, value);
    buffer.append(reinterpret_cast<const char*>(&head), sizeof head);
    buffer.append(name);
    buffer.append(value);
}

bool StoreJournal::writeAndFlush(const std::string& buffer, std::uint64_t offset) {
    if (offset >= kHeaderBlock) dirtyEnd_ = std::max(dirtyEnd_, offset + buffer.size());
    return writeAllAt(fd_, buffer.data(), buffer.size(), offset) && ::fdatasync(fd_) == 0;
}

bool StoreJournal::invalidateRecordAt(std::uint64_t offset) {
    if (failing("invalidate")) return false;
    const std::string zeros(sizeof(RecordHead), '\0');
    return writeAndFlush(zeros, offset);
}

void StoreJournal::retireRecordsFrom(std::uint64_t offset, std::uint64_t sequence) {
    // A replay stops at the first record that is not whole.
    if (invalidateRecordAt(offset)) {
        tail_ = offset;
        sequence_ = sequence;
        return;
    }
    retireAllRecords();
}

void StoreJournal::retireAllRecords() {
    // A new epoch makes every record of this one stale.
    if (checkpoint()) return;
    // Neither write reached the disk. Without its file the journal replays nothing; the
    // entries it covered are flushed one by one first, as far as the disk lets us, and
    // every later write flushes its own entry.
    for (const auto& name : written_) flushFileToDisk(entries_ / name);
    flushFolderToDisk(entries_);
    ::unlink(file_.c_str());
    flushFolderToDisk(file_.parent_path());
    closeFile();
    written_.clear();
    state_ = State::direct;
}

void StoreJournal::removeLeftoverFiles() {
    // A temporary file nobody holds locked belongs to a run that ended without cleaning up:
    // a write cut short. One that is locked is being written, by a second host say.
    for (const auto& [folder, prefix] : {std::pair{entries_, kTemporaryFilePrefix},
                                         std::pair{file_.parent_path(), kSparePrefix}}) {
        for (const auto& name : listFolderNames(folder)) {
            if (!name.starts_with(prefix)) continue;
            const fs::path path = folder / name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
            if (fd >= 0) ::close(fd);
        }
    }
}

void StoreJournal::findSpareFolder() {
    // A spare takes an entry's place by a rename, which works only within one mounted file
    // system (the entries folder may be a link to another): tried once, there and back.
    spareFolder_.clear();
    const fs::path folder = file_.parent_path();
    Fresh probe;
    if (!makeFresh(probe, folder, kSparePrefix)) return;
    const std::string suffix = fs::path(probe.path).filename().string().substr(kSparePrefix.size());
    const std::string inEntries = (entries_ / (std::string(kTemporaryFilePrefix) + suffix)).string();
    if (::renameat2(AT_FDCWD, probe.path.c_str(), AT_FDCWD, inEntries.c_str(), RENAME_NOREPLACE) != 0)
        return dropFresh(probe);
    if (::rename(inEntries.c_str(), probe.path.c_str()) != 0) {
        probe.path = inEntries;
        return dropFresh(probe);
    }
    spareFolder_ = folder;
    spare_ = std::exchange(probe, Fresh{});
}

bool StoreJournal::makeFresh(Fresh& fresh, const fs::path& folder, std::string_view prefix) {
    std::string pattern = (folder / prefix).string() + "XXXXXX";
    fresh.fd = ::mkstemp(pattern.data());
    if (fresh.fd < 0) return false;
    fresh.path = std::move(pattern);
    ::flock(fresh.fd, LOCK_EX | LOCK_NB);
    ::fchmod(fresh.fd, 0644);
    return true;
}

void StoreJournal::tidy() {
    removeReplaced();
    if (state_ == State::journaling && spare_.fd < 0 && !spareFolder_.empty())
        makeFresh(spare_, spareFolder_, kSparePrefix);
}

void StoreJournal::removeReplaced() {
    for (auto& replaced : replaced_) dropFresh(replaced);
    replaced_.clear();
}

bool StoreJournal::fillFresh(Fresh& fresh, std::string_view value) {
    if (spare_.fd >= 0) fresh = std::exchange(spare_, Fresh{});
    else if (!makeFresh(fresh, entries_, kTemporaryFilePrefix)) return false;
    // Never a file that has held anything: a reader with the entry open, or the disk after a
    // crash, never sees bytes of two values in one file.
    if (!writeAllAt(fresh.fd, value.data(), value.size(), 0)) {
        dropFresh(fresh);
        return false;
    }
    return true;
}

void StoreJournal::dropFresh(Fresh& fresh) {
    if (!fresh.path.empty()) ::unlink(fresh.path.c_str());
    fresh.path.clear();
    if (fresh.fd >= 0) ::close(fresh.fd);
    fresh.fd = -1;
}

void StoreJournal::dropStaged() {
    for (auto& staged : staged_) dropFresh(staged.fresh);
    staged_.clear();
    group_.clear();
}

bool StoreJournal::swapFreshIn(Fresh& fresh, const std::string& name) {
    const fs::path entry = entries_ / name;
    // A folder in the entry's place is refused, as a rename would refuse it.
    struct stat old {};
    const bool replacing = ::lstat(entry.c_str(), &old) == 0;
    if ((replacing && S_ISDIR(old.st_mode)) || failing("swap")) return dropFresh(fresh), false;
    // The two names are exchanged rather than the fresh file renamed over the entry: ext4
    // writes a file renamed over another out to disk at once (auto_da_alloc), a disk round
    // trip per put that the journal's record makes needless. The old content, left under the
    // fresh file's name, is removed by tidy(); a crash before that leaves it to the next
    // start, as any leftover. Where the exchange is not offered, or the entry has just gone,
    // a rename does the same.
    const bool exchanged =
        replacing && ::renameat2(AT_FDCWD, fresh.path.c_str(), AT_FDCWD, entry.c_str(), RENAME_EXCHANGE) == 0;
    if (!exchanged && ::rename(fresh.path.c_str(), entry.c_str()) != 0) return dropFresh(fresh), false;
    if (!exchanged) fresh.path.clear();
    replaced_.push_back(std::exchange(fresh, Fresh{}));
    return true;
}

bool StoreJournal::put(const std::string& name, std::string_view value) {
    stage(name, value);
    commit();
    const bool ok = outcomes_.back();
    outcomes_.pop_back();
    return ok;
}

std::vector<bool> StoreJournal::takeOutcomes() { return std::exchange(outcomes_, {}); }

void StoreJournal::settle(bool ok) {
    commit();  // in case ok was decided with puts still staged: they come first
    outcomes_.push_back(ok);
}

void StoreJournal::stage(const std::string& name, std::string_view value) {
    if (state_ == State::replayPending) recover();  // nothing is staged while a replay is pending
    const std::uint64_t recordSize = sizeof(RecordHead) + name.size() + value.size();
    const std::uint64_t end = kHeaderBlock + capacity_;
    if (staged_.size() == kMostStaged || tail_ + group_.size() + recordSize > end) commit();
    // (A commit that failed may have given up the journal.)
    if (state_ != State::journaling) return settle(state_ == State::direct && atomicWrite(entries_ / name, value));
    if (!isPlainFileName(name)) return settle(false);
    if (tail_ + recordSize > end && !checkpoint()) return settle(false);
    // Too big for the journal, which is empty now, so no older record of this entry can be
    // replayed over it: the entry is flushed and renamed on its own.
    if (recordSize > capacity_) return settle(atomicWrite(entries_ / name, value));

    // The order keeps the entry whole through anything: the new content is complete beside
    // it before the record exists, and the record is on disk before the entry changes.
    Staged staged{name, {}, tail_ + group_.size()};
    if (!fillFresh(staged.fresh, value)) return settle(false);
    appendRecord(group_, sequence_ + staged_.size(), Kind::put, name, value);
    staged_.push_back(std::move(staged));
}

void StoreJournal::commit() {
    if (staged_.empty()) return;
    removeReplaced();  // when the queue never fell idle since the last group
    const std::uint64_t start = tail_, firstSequence = sequence_;
    if (failing("record") || !writeAndFlush(group_, start)) {
        // None of the group is answered "ok", so none of it may be replayed.
        outcomes_.insert(outcomes_.end(), staged_.size(), false);
        dropStaged();
        return retireRecordsFrom(start, firstSequence);
    }
    tail_ += group_.size();
    sequence_ += staged_.size();
    group_.clear();

    // Each entry takes its value in staging order, so the last put of an entry wins.
    std::size_t firstFailed = staged_.size();
    bool answeredAfterAFailure = false;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        const bool ok = swapFreshIn(staged_[i].fresh, staged_[i].name);
        if (ok) written_.insert(staged_[i].name);
        if (!ok && firstFailed == staged_.size()) firstFailed = i;
        answeredAfterAFailure = answeredAfterAFailure || (ok && firstFailed < i);
        outcomes_.push_back(ok);
    }
    const bool anyFailed = firstFailed < staged_.size();
    const std::uint64_t failedOffset = anyFailed ? staged_[firstFailed].offset : 0;
    staged_.clear();
    if (!anyFailed) return;
    // The page hears that those puts failed, so a replay must not make them happen after all.
    // When answered records follow the first failed one, the journal must keep those and so
    // cannot simply end before it.
    if (answeredAfterAFailure) return retireAllRecords();
    retireRecordsFrom(failedOffset, firstSequence + firstFailed);
}

bool StoreJournal::flushEntriesFolder() { return !failing("sync folder") && flushFolderToDisk(entries_); }

bool StoreJournal::remove(const std::vector<std::string>& names) {
    commit();  // a put staged before the removal is logged before it
    if (state_ == State::replayPending) recover();
    if (state_ == State::replayPending) return false;
    // A removal is answered only once it is durable: an unlink alone stays in memory until the
    // file system gets to it, and a power cut before that brings the entry back. With the
    // journal a record does it, for entries unchanged since the checkpoint as well as for
    // those with a put record, which the removal's later record overrides. It costs one flush,
    // as the folder's would, but comes before the unlink: a removal that cannot be made
    // durable is answered as failed with the entry still there.
    // Names with nothing in their place (or that no file can have) need no record.
    std::vector<const std::string*> present;
    for (const auto& name : names) {
        if (!isPlainFileName(name)) continue;
        if (::faccessat(AT_FDCWD, (entries_ / name).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            present.push_back(&name);
    }
    if (present.empty()) return true;
    if (state_ == State::journaling) {
        std::string records;
        for (std::size_t i = 0; i < present.size(); ++i)
            appendRecord(records, sequence_ + i, Kind::remove, *present[i], {});
        const bool fits = tail_ + records.size() <= kHeaderBlock + capacity_;
        if (fits && !failing("record") && writeAndFlush(records, tail_)) {
            tail_ += records.size();
            sequence_ += present.size();
            for (const auto* name : present) ::unlink((entries_ / *name).c_str());
            return true;
        }
        // Out of room, or the write failed. None of these records may be replayed (the
        // removal may yet be answered as failed), and after a checkpoint no put record can
        // bring an entry back once the folder's flush has made its removal durable.
        const bool invalidated = fits && invalidateRecordAt(tail_);
        if (!checkpoint()) {
            if (fits && !invalidated) retireAllRecords();
            return false;
        }
    }
    for (const auto* name : present) ::unlink((entries_ / *name).c_str());
    return flushEntriesFolder();
}

}  // namespace quor
