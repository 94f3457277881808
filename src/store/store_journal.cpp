#include "store/store_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "common/file_read.h"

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

// A journal is only ever asked to write inside the entries folder.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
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

StoreJournal::~StoreJournal() { close(); }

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

    auto bytes = readWholeFile(file_);
    Header header{};
    if (bytes && bytes->size() >= sizeof header) std::memcpy(&header, bytes->data(), sizeof header);
    const bool known = std::memcmp(header.magic, kHeaderMagic, sizeof kHeaderMagic) == 0 &&
                       header.crc == headerCrc(header.epoch);
    epoch_ = known ? header.epoch : 0;
    // An unknown file is cleared through and through, so nothing in it can pass for a
    // record later; a known one only grows to its full size if it is short. The checkpoint
    // makes the replayed entries durable and retires their records.
    if ((!known || replay(*bytes)) && prepareFile(!known) && checkpoint()) {
        state_ = State::journaling;
        return;
    }
    if (!known) return close();
    state_ = State::replayPending;
}

bool StoreJournal::replay(const std::string& bytes) {
    std::uint64_t offset = kHeaderBlock;
    for (std::uint64_t expected = 0;; ++expected) {
        RecordHead head{};
        if (offset + sizeof head > bytes.size()) break;
        std::memcpy(&head, bytes.data() + offset, sizeof head);
        const std::uint64_t bodyStart = offset + sizeof head;
        if (head.magic != kRecordMagic || head.epoch != epoch_ || head.sequence != expected ||
            head.nameBytes > bytes.size() - bodyStart ||
            head.valueBytes > bytes.size() - bodyStart - head.nameBytes)
            break;
        const std::size_t bodySize = head.nameBytes + head.valueBytes;
        std::uint32_t crc = crcOf(reinterpret_cast<const char*>(&head) + kCrcStart, sizeof head - kCrcStart);
        crc = crcOf(bytes.data() + bodyStart, bodySize, crc);
        if (crc != head.crc) break;  // torn: the write that was under way when it stopped

        const std::string name(bytes.data() + bodyStart, head.nameBytes);
        const std::string_view value(bytes.data() + bodyStart + head.nameBytes, head.valueBytes);
        if (isPlainFileName(name)) {
            const fs::path entry = entries_ / name;
            if (head.kind == static_cast<std::uint32_t>(Kind::put)) {
                auto staged = StagedFile::stage(entry, value, StagedFile::Flush::none);
                WriteTail tail;
                if (!staged || !staged->swapIn(tail, false)) return false;
                written_.insert(name);
            } else if (head.kind == static_cast<std::uint32_t>(Kind::remove)) {
                if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return false;
            }
        }
        offset = bodyStart + bodySize;
    }
    return true;
}

bool StoreJournal::prepareFile(bool zeroWholeFile) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    const std::uint64_t size = kHeaderBlock + capacity_;
    std::uint64_t from = zeroWholeFile ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (from >= size) return true;
    // Real zeros, not a hole or a reservation: overwriting blocks that exist changes no
    // file-system metadata, which is what makes a record's flush cheap.
    const std::string zeros(1 << 16, '\0');
    while (from < size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - from));
        if (!writeAllAt(fd_, zeros.data(), n, from)) return false;
        from += n;
    }
    return ::fsync(fd_) == 0 && flushFolderToDisk(file_.parent_path());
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
    for (const auto& name : written_) {
        std::error_code ec;
        const fs::path entry = entries_ / name;
        if (fs::exists(entry, ec) && !flushFileToDisk(entry)) return false;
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
    std::uint32_t crc = crcOf(reinterpret_cast<const char*>(&head) + kCrcStart, sizeof head - kCrcStart);
    crc = crcOf(name.data(), name.size(), crc);
    head.crc = crcOf(value.data(), value.size(), crc);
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

bool StoreJournal::put(const std::string& name, std::string_view value, WriteTail& tail) {
    if (state_ == State::replayPending) recover();
    const fs::path entry = entries_ / name;
    switch (state_) {
    case State::replayPending: return false;
    case State::direct: return atomicWrite(entry, value, tail);
    case State::journaling: break;
    }

    const std::uint64_t recordSize = sizeof(RecordHead) + name.size() + value.size();
    if (tail_ + recordSize > kHeaderBlock + capacity_ && !checkpoint()) return false;
    // Too big for the journal, which is empty now, so no older record of this entry can be
    // replayed over it: the entry is flushed and renamed on its own.
    if (recordSize > capacity_) return atomicWrite(entry, value, tail);

    // The order keeps the entry whole through anything: the new content is complete beside
    // it before the record exists, and the record is on disk before the entry changes.
    auto staged = StagedFile::stage(entry, value, StagedFile::Flush::none);
    if (!staged) return false;
    std::string record;
    appendRecord(record, sequence_, Kind::put, name, value);
    if (!writeAndFlush(record, tail_)) {
        invalidateRecordAt(tail_);
        return false;
    }
    if (!staged->swapIn(tail, false)) {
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
