#include "store/store_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/atomic_write.h"
#include "common/file_name.h"
#include "common/folder_listing.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The first block holds the header; records follow it back to back.
constexpr std::uint64_t kHeaderBlock = 4096;
constexpr char kHeaderMagic[8] = {'Q', 'U', 'O', 'R', 'J', 'N', 'L', '1'};
constexpr std::uint32_t kRecordMagic = 0x4356524a;  // "JRVC" on disk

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
};
static_assert(sizeof(RecordHead) == 40);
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

StoreJournal::~StoreJournal() {
    if (!spare_.empty()) ::unlink(spare_.c_str());
    close();
}

void StoreJournal::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void StoreJournal::recover() {
    close();
    written_.clear();
    state_ = State::direct;
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // A second host on the same folders must not replay or reset this one's records.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return close();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return close();
    size_ = static_cast<std::uint64_t>(st.st_size);
    removeLeftoverFiles();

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
    if (!known) return close();
    state_ = State::replayPending;
}

bool StoreJournal::replay() {
    std::uint64_t offset = kHeaderBlock;
    std::string body;
    for (std::uint64_t expected = 0;; ++expected) {
        RecordHead head{};
        if (offset + sizeof head > size_ ||
            !readAllAt(fd_, reinterpret_cast<char*>(&head), sizeof head, offset))
            break;
        const std::uint64_t bodyStart = offset + sizeof head;
        if (head.magic != kRecordMagic || head.epoch != epoch_ || head.sequence != expected ||
            head.nameBytes > size_ - bodyStart || head.valueBytes > size_ - bodyStart - head.nameBytes)
            break;
        body.resize(head.nameBytes + head.valueBytes);
        if (!readAllAt(fd_, body.data(), body.size(), bodyStart)) break;
        const std::string name = body.substr(0, head.nameBytes);
        const std::string_view value = std::string_view(body).substr(head.nameBytes);
        if (recordCrc(head, name, value) != head.crc) break;  // torn: the write under way

        if (isPlainFileName(name)) {
            const fs::path entry = entries_ / name;
            if (head.kind == static_cast<std::uint32_t>(Kind::put)) {
                if (!fillSpare(value) || !swapSpareIn(name)) return false;
                written_.insert(name);
            } else if (head.kind == static_cast<std::uint32_t>(Kind::remove)) {
                if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return false;
            }
        }
        offset = bodyStart + body.size();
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
    constexpr std::size_t kFilesFlushedOneByOne = 32;
    if (written_.size() <= kFilesFlushedOneByOne || ::syncfs(fd_) != 0) {
        for (const auto& name : written_) {
            std::error_code ec;
            const fs::path entry = entries_ / name;
            if (fs::exists(entry, ec) && !flushFileToDisk(entry)) return false;
        }
    }
    return flushFolderToDisk(entries_) && startEpoch(epoch_ + 1);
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
    head.crc = recordCrc(head, name, value);
    buffer.append(reinterpret_cast<const char*>(&head), sizeof head);
    buffer.append(name);
    buffer.append(value);
}

bool StoreJournal::writeAndFlush(const std::string& buffer, std::uint64_t offset) {
    return writeAllAt(fd_, buffer.data(), buffer.size(), offset) && ::fdatasync(fd_) == 0;
}

void StoreJournal::invalidateRecordAt(std::uint64_t offset) {
    const std::string zeros(sizeof(RecordHead), '\0');
    writeAndFlush(zeros, offset);
}

void StoreJournal::removeLeftoverFiles() {
    // The journal is the folder's only writer while it holds the lock, so a temporary file
    // in it belongs to a run that ended without cleaning up: a spare, or a write cut short.
    for (const auto& name : listFolderNames(entries_))
        if (name.starts_with(kTemporaryFilePrefix)) ::unlink((entries_ / name).c_str());
}

bool StoreJournal::fillSpare(std::string_view value) {
    int fd = spare_.empty() ? -1 : ::open(spare_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // The spare is the entry file the last swap replaced; only a plain file with no other
    // name is written over: a link the user made must keep its content.
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (!spare_.empty()) ::unlink(spare_.c_str());
        spare_.clear();
        std::string pattern = (entries_ / kTemporaryFilePrefix).string() + "XXXXXX";
        fd = ::mkstemp(pattern.data());
        if (fd < 0) return false;
        ::fchmod(fd, 0644);
        spare_ = pattern;
    }
    // Written over in place: a value about the size of the last one reuses its blocks, so
    // nothing is allocated or freed.
    bool ok = writeAllAt(fd, value.data(), value.size(), 0) &&
              ::ftruncate(fd, static_cast<off_t>(value.size())) == 0;
    return (::close(fd) == 0) && ok;
}

bool StoreJournal::swapSpareIn(const std::string& name) {
    const fs::path entry = entries_ / name;
    // Swapping the names keeps the old file as the next spare. A folder in the entry's place
    // is refused, as a rename would refuse it.
    struct stat old {};
    const bool exists = ::lstat(entry.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return false;
    if (exists && ::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, entry.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    // A new entry, or a file system that cannot swap: the spare is used up.
    if (::rename(spare_.c_str(), entry.c_str()) != 0) return false;
    spare_.clear();
    return true;
}

bool StoreJournal::put(const std::string& name, std::string_view value) {
    if (state_ == State::replayPending) recover();
    switch (state_) {
    case State::replayPending: return false;
    case State::direct: return atomicWrite(entries_ / name, value);
    case State::journaling: break;
    }
    if (!isPlainFileName(name)) return false;

    const std::uint64_t recordSize = sizeof(RecordHead) + name.size() + value.size();
    if (tail_ + recordSize > kHeaderBlock + capacity_ && !checkpoint()) return false;
    // Too big for the journal, which is empty now, so no older record of this entry can be
    // replayed over it: the entry is flushed and renamed on its own.
    if (recordSize > capacity_) return atomicWrite(entries_ / name, value);

    // The order keeps the entry whole through anything: the new content is complete beside
    // it before the record exists, and the record is on disk before the entry changes.
    if (!fillSpare(value)) return false;
    std::string record;
    appendRecord(record, sequence_, Kind::put, name, value);
    if (!writeAndFlush(record, tail_)) {
        invalidateRecordAt(tail_);
        return false;
    }
    if (!swapSpareIn(name)) {
        // The page hears that the put failed, so a replay must not make it happen after all.
        invalidateRecordAt(tail_);
        return false;
    }
    tail_ += record.size();
    ++sequence_;
    written_.insert(name);
    return true;
}

bool StoreJournal::remove(const std::vector<std::string>& names) {
    if (state_ == State::replayPending) recover();
    if (state_ == State::replayPending) return false;
    // Only an entry with a record since the checkpoint could come back in a replay.
    std::string records;
    std::uint64_t count = 0;
    if (state_ == State::journaling) {
        for (const auto& name : names)
            if (written_.contains(name)) appendRecord(records, sequence_ + count++, Kind::remove, name, {});
    }
    if (count > 0) {
        const bool fits = tail_ + records.size() <= kHeaderBlock + capacity_;
        if (fits && writeAndFlush(records, tail_)) {
            tail_ += records.size();
            sequence_ += count;
        } else {
            // Out of room, or the write failed: after a checkpoint the journal holds nothing
            // that could bring the entries back.
            if (fits) invalidateRecordAt(tail_);
            if (!checkpoint()) return false;
        }
    }
    for (const auto& name : names) ::unlink((entries_ / name).c_str());
    return true;
}

}  // namespace quor
