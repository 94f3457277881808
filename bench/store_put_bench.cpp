// The store's "put" of 1 KB values, message in to reply out, against the least any durable
// write can cost: one pwrite of the same bytes into a file whose blocks exist, and one
// fdatasync. Beside it, the least a durable replacement of a file can do: write a temporary
// file, fsync it, rename it over the target. Then fifty puts in flight at once, which share
// the journal's flushes, against fifty of those least writes. Everything runs in the same
// folder, interleaved round by round; the ratios are what matter. Each ratio is the median of
// the rounds' own ratios: a flush's time swings several-fold as other programs write to the
// same disk, and short rounds, each compared with its neighbour, follow those swings where
// whole-run medians would not.
//   store_put_bench [ROUNDS] [PER_ROUND] [FOLDER] [SECONDS]   FOLDER: where the store and the
//   baselines live (default: the temporary folder), so a file system can be chosen by where it
//   is mounted (scripts/store-filesystems.sh runs it on each); SECONDS: the length of each
//   span of the sustained comparison (default 6, 0 leaves it out).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "median.h"
#include "quiet_desktop.h"
#include "common/json_file_defaults.h"
#include "platform/desktop.h"
#include "store/key_value_store.h"
#include "store/store_bridge.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

// Runs the queue and the main thread inline, so a put is measured from the message to its
// reply; everything else the store never uses does nothing. When held, the queue keeps its
// tasks until run() is called, as a busy queue would: messages posted meanwhile are in flight
// together.
class InlineDesktop final : public QuietDesktop {
public:
    explicit InlineDesktop(fs::path root) : root_(std::move(root)), defaults_(root_ / "defaults.json") {}

    class InlineQueue final : public SerialQueue {
    public:
        void submit(std::function<void()> task) override {
            if (!held) return task();
            tasks.push_back(std::move(task));
        }
        void run() {
            while (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                task();
            }
        }
        bool held = false;
        std::deque<std::function<void()>> tasks;
    };

    void post(std::function<void()> fn) override { fn(); }
    std::unique_ptr<SerialQueue> makeSerialQueue(const std::string&) override {
        auto queue = std::make_unique<InlineQueue>();
        queue_ = queue.get();
        return queue;
    }
    InlineQueue& queue() { return *queue_; }
    fs::path applicationSupportFolder() const override { return root_; }
    UserDefaults& defaults() override { return defaults_; }
    double now() const override { return 1700000000; }

    fs::path builtInBundleFolder() const override { return root_; }

private:
    fs::path root_;
    JsonFileDefaults defaults_;
    InlineQueue* queue_ = nullptr;
};

// The least a durable write can cost: bytes over blocks that exist, then one flush of the data.
class PreallocatedFile {
public:
    explicit PreallocatedFile(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string zeros(kSize, '\0');
        ok_ = fd_ >= 0 && ::pwrite(fd_, zeros.data(), zeros.size(), 0) == static_cast<ssize_t>(zeros.size()) &&
              ::fsync(fd_) == 0;
    }
    ~PreallocatedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Written one after another, as a log is, wrapping round at the end.
    bool writeAndFlush(const std::string& bytes) {
        if (at_ + bytes.size() > kSize) at_ = 0;
        ok_ = ok_ && ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at_)) ==
                         static_cast<ssize_t>(bytes.size()) &&
              ::fdatasync(fd_) == 0;
        at_ += bytes.size();
        return ok_;
    }

private:
    static constexpr std::size_t kSize = 4 << 20;
    int fd_ = -1;
    bool ok_ = false;
    std::size_t at_ = 0;
};

bool bareReplace(const fs::path& target, const std::string& bytes, bool syncFolder) {
    const std::string temporary = target.string() + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (ok && syncFolder) {
        int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 45;
    const int perRound = argc > 2 ? std::atoi(argv[2]) : 20;
    const double spanSeconds = argc > 4 ? std::atof(argv[4]) : 6;
    constexpr int sustainCycles = 2;
    constexpr int kKeys = 16;

    const fs::path under = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    std::string pattern = (under / "quor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    InlineDesktop desktop(root);
    auto bridge = std::make_shared<StoreBridge>(desktop);
    const fs::path store = storeFolder(desktop);
    const fs::path bare = root / "Bare";
    fs::create_directories(store);
    fs::create_directories(bare);
    PreallocatedFile preallocated(bare / "preallocated");

    const std::string value(1024, 'v');
    std::vector<std::string> keys;
    for (int k = 0; k < kKeys; ++k) keys.push_back("draft:scene:" + std::to_string(k));

    int failures = 0;
    auto timePerOp = [&](auto&& one) {
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) one(i);
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound;
    };
    // Each put's time from its message to its reply, summed. What the store does after the
    // reply (it tidies while the reply is on its way to the page) is left out here, and
    // counted in the time the queue is busy per put, the loop's own time.
    double waited = 0;
    auto put = [&](int i) {
        Json body = {{"cmd", "put"}, {"key", keys[i % kKeys]}, {"value", value}};
        const auto posted = Clock::now();
        bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", std::move(body)}, [&, posted](const Json& reply) {
            waited += std::chrono::duration<double, std::micro>(Clock::now() - posted).count();
            if (reply != Json{{"ok", true}}) ++failures;
        });
    };
    auto bareWrite = [&](bool syncFolder) {
        return [&, syncFolder](int i) {
            if (!bareReplace(bare / storeFileName(keys[i % kKeys]), value, syncFolder)) ++failures;
        };
    };
    auto leastWrite = [&](int) {
        if (!preallocated.writeAndFlush(value)) ++failures;
    };
    // Fifty puts posted while the queue is busy, then the queue let go: the time per put
    // until the last reply.
    constexpr int kInFlight = 50;
    auto inFlight = [&] {
        const auto start = Clock::now();
        desktop.queue().held = true;
        for (int k = 0; k < kInFlight; ++k) put(k);
        desktop.queue().held = false;
        desktop.queue().run();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kInFlight;
    };

    timePerOp(put);  // warm-up: folders, page cache, first file creations
    timePerOp(bareWrite(false));
    timePerOp(leastWrite);
    // Every comparison alternates which side goes first, round by round and pair by pair: a
    // flush's time depends on what the disk was given just before it (other files' flushes,
    // file-system commits), and whichever side always came second would always pay for that.
    std::vector<double> core, busy, least, grouped, alternated;
    for (int r = 0; r < rounds; ++r) {
        const bool putFirst = r % 2 == 0;
        auto putBlock = [&] {
            waited = 0;
            busy.push_back(timePerOp(put));
            core.push_back(waited / perRound);
        };
        auto leastBlock = [&] { least.push_back(timePerOp(leastWrite)); };
        if (putFirst) putBlock(), leastBlock();
        else leastBlock(), putBlock();
        grouped.push_back(inFlight());
        // Put and least write taking turns one by one.
        double puts = 0, leastWrites = 0;
        for (int i = 0; i < perRound; ++i) {
            auto timedPut = [&] {
                waited = 0;
                put(i);
                puts += waited;
            };
            auto timedLeast = [&] {
                const auto start = Clock::now();
                leastWrite(i);
                leastWrites += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            };
            if ((i + r) % 2 == 0) timedPut(), timedLeast();
            else timedLeast(), timedPut();
        }
        alternated.push_back(puts / leastWrites);
    }
    // The bare replacements, in rounds of their own: each forces file-system commits that the
    // next phase would inherit.
    std::vector<double> corePlain, plain, plainSynced;
    for (int r = 0; r < rounds; ++r) {
        waited = 0;
        timePerOp(put);
        corePlain.push_back(waited / perRound);
        plain.push_back(timePerOp(bareWrite(false)));
        plainSynced.push_back(timePerOp(bareWrite(true)));
    }
    // Sustained: puts for a while, then least writes for as long, in turns. Each span is longer
    // than the file system's own periodic commit (5 seconds on ext4), so the commits of what
    // the puts leave behind (new files, renames, removals) fall inside the puts' spans, and
    // the checkpoints of a journal that fills are counted too.
    std::vector<double> sustained;
    for (int c = 0; c < sustainCycles && spanSeconds > 0; ++c) {
        auto span = [&](auto&& one) {
            const auto start = Clock::now();
            const auto end = start + std::chrono::duration<double>(spanSeconds);
            long n = 0;
            while (Clock::now() < end) one(static_cast<int>(n++));
            return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
        };
        double p = 0, l = 0;
        if (c % 2 == 0) p = span(put), l = span(leastWrite);
        else l = span(leastWrite), p = span(put);
        sustained.push_back(p / l);
    }

    std::printf("store put, 1 KB values: %d rounds x %d operations, medians per operation\n",
                rounds, perRound);
    std::printf("  core \"put\" (message to reply)            %9.1f us\n", median(core));
    std::printf("  core \"put\", queue busy per put           %9.1f us\n", median(busy));
    std::printf("  core \"put\", %d in flight                 %9.1f us\n", kInFlight, median(grouped));
    std::printf("  baseline: pwrite + fdatasync, preallocated %9.1f us\n", median(least));
    std::printf("  bare write, fsync, rename                 %9.1f us\n", median(plain));
    std::printf("  bare write, fsync, rename, fsync folder   %9.1f us\n", median(plainSynced));
    auto ratio = [&](const std::vector<double>& of, const std::vector<double>& to) {
        std::vector<double> each;
        for (std::size_t r = 0; r < of.size(); ++r) each.push_back(of[r] / to[r]);
        return median(each);
    };
    std::printf("ratio core / pwrite-fdatasync:                     %.2f (target <= 1.20)\n", ratio(core, least));
    std::printf("ratio core / pwrite-fdatasync, taking turns:      %.2f\n", median(alternated));
    std::printf("ratio core queue busy / pwrite-fdatasync:         %.2f\n", ratio(busy, least));
    std::printf("ratio core, %d in flight / pwrite-fdatasync:       %.2f\n", kInFlight, ratio(grouped, least));
    if (!sustained.empty())
        std::printf("ratio core, sustained %.0f s spans / pwrite-fdatasync: %.2f\n", spanSeconds, median(sustained));
    std::printf("ratio core / bare write-fsync-rename:              %.2f\n", ratio(corePlain, plain));
    std::printf("ratio core / bare write-fsync-rename-fsync-folder: %.2f\n", ratio(corePlain, plainSynced));
    if (failures) std::printf("FAILED operations: %d\n", failures);

    bridge.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures ? 1 : 0;
}
