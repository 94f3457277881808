// The store's journal stands in for flushing each entry: whatever a crash or power cut takes
// from the entries after a put or removal was answered must come back when the store starts.
// A power cut is played by putting back what the disk may still hold: the old content, a
// torn file, or nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "common/atomic_write.h"
#include "fixture.h"
#include "store/store_journal.h"

namespace quor::testing {
namespace {

class StoreJournalTest : public ::testing::Test {
protected:
    ~StoreJournalTest() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A journal as a freshly started host has it.
    std::unique_ptr<StoreJournal> start(std::size_t capacity = StoreJournal::kDefaultCapacity) {
        auto journal = std::make_unique<StoreJournal>(file, entries, capacity);
        journal->recover();
        return journal;
    }

    static bool put(StoreJournal& journal, const std::string& name, const std::string& value) {
        return journal.put(name, value);
    }

    // What the disk may show after a power cut: content, or no file at all. Its time says
    // nothing: written now, it is newer than every record.
    void lose(const std::string& name, const std::optional<std::string>& content) {
        std::error_code ec;
        fs::remove(entries / name, ec);
        if (content) writeFile(entries / name, *content);
    }

    // A journal whose start-up replay restores the entries, then meets a power cut before the
    // new epoch is on disk; the steps it took on the way.
    std::vector<std::string> startCutOffBeforeTheNewEpoch() {
        std::vector<std::string> steps;
        StoreJournal journal(file, entries);
        journal.injectFaults([&](std::string_view step) {
            steps.emplace_back(step);
            return step == "header";
        });
        journal.recover();
        EXPECT_FALSE(journal.journaling());
        return steps;
    }

    // Every byte the store keeps: the journal and every file in the entries folder.
    std::string everyStoredByte() const {
        std::string all = readWholeFile(file).value_or("");
        for (auto& e : fs::directory_iterator(entries)) all += readWholeFile(e.path()).value_or("");
        return all;
    }

    std::optional<std::string> entry(const std::string& name) const { return readWholeFile(entries / name); }

    const fs::path root = makeTempFolder();
    const fs::path entries = root / "Store";
    const fs::path file = root / "Store.journal";
    StoreJournalTest() { fs::create_directories(entries); }
};

TEST_F(StoreJournalTest, AnsweredPutsComeBackAfterAPowerCut) {
    const struct {
        const char* what;
        std::optional<std::string> onDisk;
    } cases[] = {
        {"the old content", "first draft"},
        {"a torn file", "sec"},
        {"an empty file", ""},
        {"no file", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto journal = start();
        ASSERT_TRUE(journal->journaling());
        ASSERT_TRUE(put(*journal, "scene.json", "first draft"));
        ASSERT_TRUE(put(*journal, "scene.json", "second draft"));
        ASSERT_TRUE(put(*journal, "other.json", "kept"));
        EXPECT_EQ(entry("scene.json"), "second draft");  // readers see a put at once
        journal.reset();

        lose("scene.json", c.onDisk);
        lose("other.json", std::nullopt);
        journal = start();
        EXPECT_EQ(entry("scene.json"), "second draft");
        EXPECT_EQ(entry("other.json"), "kept");

        // Replayed once: the next start leaves a later change alone.
        writeFile(entries / "scene.json", "changed outside");
        journal.reset();
        journal = start();
        EXPECT_EQ(entry("scene.json"), "changed outside");
    }
}

// A removal answered true is durable: a power cut right after it that brings the file back
// (the unlink had not reached the disk) is undone by the next start, for an entry put since
// the checkpoint as for one unchanged since (written by an earlier run, or by anyone).
TEST_F(StoreJournalTest, RemovedEntriesStayRemoved) {
    {
        auto earlier = start();
        ASSERT_TRUE(put(*earlier, "earlier.json", "E"));
        ASSERT_TRUE(earlier->close());
    }
    auto journal = start();
    ASSERT_TRUE(put(*journal, "a.json", "A"));
    ASSERT_TRUE(put(*journal, "b.json", "B"));
    writeFile(entries / "untouched.json", "U");
    ASSERT_TRUE(journal->remove({"a.json", "untouched.json", "earlier.json", "never.json"}));
    for (const char* name : {"a.json", "untouched.json", "earlier.json"}) EXPECT_FALSE(entry(name)) << name;
    journal.reset();

    lose("a.json", "A");
    lose("untouched.json", "U");
    lose("earlier.json", "E");
    journal = start();
    for (const char* name : {"a.json", "untouched.json", "earlier.json"}) EXPECT_FALSE(entry(name)) << name;
    EXPECT_EQ(entry("b.json"), "B");
}

// Nothing answers "removed" before the removal is durable: with the journal by its record;
// when that cannot be written, by a checkpoint and a flush of the folder. When neither works
// the entry is still there and the answer is false.
TEST_F(StoreJournalTest, ARemovalIsDurableBeforeItIsAnswered) {
    const struct {
        const char* what;
        std::set<std::string> failing;
        bool removed;
        const char* durableBy;  // the last step before the answer
    } cases[] = {
        {"its record", {}, true, "record"},
        {"a flush of the folder when the record fails", {"record"}, true, "sync folder"},
        {"neither", {"record", "sync folder"}, false, nullptr},
        {"neither, nor can the record be taken back", {"record", "sync folder", "invalidate"}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool putSinceTheCheckpoint : {true, false}) {
            SCOPED_TRACE(putSinceTheCheckpoint ? "put since the checkpoint" : "unchanged since the checkpoint");
            auto journal = start();
            if (putSinceTheCheckpoint) ASSERT_TRUE(put(*journal, "a.json", "A"));
            else writeFile(entries / "a.json", "A");
            std::vector<std::string> steps;
            journal->injectFaults([&](std::string_view step) {
                steps.emplace_back(step);
                return c.failing.contains(std::string(step));
            });
            EXPECT_EQ(journal->remove({"a.json"}), c.removed);
            EXPECT_EQ(entry("a.json"), c.removed ? std::nullopt : std::optional<std::string>("A"));
            if (c.durableBy) {
                ASSERT_FALSE(steps.empty());
                EXPECT_EQ(steps.back(), c.durableBy);
            }
            journal->injectFaults(nullptr);
            journal.reset();  // a crash

            if (c.durableBy && c.durableBy == std::string_view("record")) lose("a.json", "A");
            journal = start();
            EXPECT_EQ(entry("a.json"), c.removed ? std::nullopt : std::optional<std::string>("A"));
            EXPECT_TRUE(journal->journaling());
            journal.reset();
            lose("a.json", std::nullopt);
        }
    }
}

// Which value an entry gets back is decided by the journal's order alone. An entry file's time
// is no guide: a file server's clock may run ahead of ours, so an old content (or an empty
// file) a power cut left can carry a time later than the record that replaces it.
TEST_F(StoreJournalTest, ReplayFollowsTheJournalNotTheTimesOfFiles) {
    const struct {
        const char* what;
        std::optional<std::string> scene, removed;  // what the power cut left, dated ahead
    } cases[] = {
        {"the old content", "first draft", "removed"},
        {"an empty file", "", ""},
        {"no file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto journal = start();
        ASSERT_TRUE(put(*journal, "scene.json", "first draft"));
        ASSERT_TRUE(put(*journal, "scene.json", "second draft"));
        ASSERT_TRUE(put(*journal, "removed.json", "removed"));
        ASSERT_TRUE(journal->remove({"removed.json"}));
        journal.reset();  // a crash

        lose("scene.json", c.scene);
        lose("removed.json", c.removed);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const timespec aDayAhead[2] = {{now.tv_sec + 86400, 0}, {now.tv_sec + 86400, 0}};
        for (const char* name : {"scene.json", "removed.json"}) {
            if (!fs::exists(entries / name)) continue;
            ASSERT_EQ(::utimensat(AT_FDCWD, (entries / name).c_str(), aDayAhead, 0), 0);
        }
        journal = start();
        EXPECT_EQ(entry("scene.json"), "second draft");
        EXPECT_FALSE(entry("removed.json"));
        journal.reset();
        lose("scene.json", std::nullopt);
    }
}

// A power cut while the start-up checkpoint runs: the entries the replay restored may be
// empty on disk although their files are new. The old epoch is still in force, so the next
// start replays it again, because nothing but the journal's order decides. That holds only
// if the new epoch is never written before every restored entry and the folder (the
// replay's removals) are on disk, which the steps show.
TEST_F(StoreJournalTest, APowerCutDuringTheStartUpCheckpointReplaysAgain) {
    const struct {
        const char* what;
        int entries;
        bool wholeFileSystem;  // flushed at once rather than entry by entry
    } cases[] = {{"a few entries", 3, false}, {"many entries", 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto journal = start();
        for (int i = 0; i < c.entries; ++i) ASSERT_TRUE(put(*journal, "e" + std::to_string(i) + ".json", "saved"));
        ASSERT_TRUE(put(*journal, "gone.json", "x"));
        ASSERT_TRUE(journal->remove({"gone.json"}));
        journal.reset();  // a crash: the entries were never flushed
        for (int i = 0; i < c.entries; ++i) lose("e" + std::to_string(i) + ".json", std::nullopt);
        lose("gone.json", "x");

        const auto steps = startCutOffBeforeTheNewEpoch();
        for (int i = 0; i < c.entries; ++i) EXPECT_EQ(entry("e" + std::to_string(i) + ".json"), "saved");
        EXPECT_FALSE(entry("gone.json"));
        const auto header = std::find(steps.begin(), steps.end(), "header");
        ASSERT_NE(header, steps.end());
        const std::vector<std::string> before(steps.begin(), header);
        auto took = [&](const std::string& step) { return std::find(before.begin(), before.end(), step) != before.end(); };
        EXPECT_TRUE(took("sync folder"));
        for (int i = 0; i < c.entries; ++i) {
            const std::string name = "e" + std::to_string(i) + ".json";
            const bool wholeFlush = std::any_of(before.begin(), before.end(),
                                                [](const std::string& s) { return s.starts_with("syncfs "); });
            EXPECT_TRUE(c.wholeFileSystem ? wholeFlush : took("flush " + name)) << name;
        }

        // What the power cut left: the restored files empty (and newer than every record), the
        // removed one back.
        for (int i = 0; i < c.entries; ++i) writeFile(entries / ("e" + std::to_string(i) + ".json"), "");
        writeFile(entries / "gone.json", "x");
        journal = start();
        EXPECT_TRUE(journal->journaling());
        for (int i = 0; i < c.entries; ++i) EXPECT_EQ(entry("e" + std::to_string(i) + ".json"), "saved") << i;
        EXPECT_FALSE(entry("gone.json"));
        ASSERT_TRUE(journal->close());
        journal.reset();
        for (int i = 0; i < c.entries; ++i) lose("e" + std::to_string(i) + ".json", std::nullopt);
    }
}

TEST_F(StoreJournalTest, ATornRecordEndsTheReplay) {
    auto journal = start();
    ASSERT_TRUE(put(*journal, "a.json", "complete"));
    ASSERT_TRUE(put(*journal, "b.json", "cut short by the power cut"));
    journal.reset();

    // The last record loses its final byte, as if the power went during its write.
    auto bytes = readWholeFile(file).value();
    const auto at = bytes.find("cut short by the power cut");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 25] = '\0';
    writeFile(file, bytes);
    lose("a.json", std::nullopt);
    lose("b.json", "before");

    journal = start();
    EXPECT_EQ(entry("a.json"), "complete");
    EXPECT_EQ(entry("b.json"), "before");
}

// A full journal is checkpointed and starts over; a value too big for it is written on its
// own. Either way an older record must never be replayed over a newer value. Checkpoints of
// a few entries flush them one by one, of many the whole file system. Puts staged as one
// group overflow the journal, and the group's own limit, in the middle of it.
TEST_F(StoreJournalTest, OlderRecordsNeverReplayOverNewerValues) {
    const struct {
        int names;
        std::size_t capacity;
        bool grouped;
    } cases[] = {{3, 400, false}, {60, 6000, false}, {3, 400, true}, {60, 6000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.names << (c.grouped ? " grouped" : ""));
        auto journal = start(c.capacity);
        const int puts = 4 * c.names + 1;
        const std::string big(c.capacity + 1, 'b');
        if (c.grouped) {
            for (int i = 0; i < puts; ++i)
                journal->stage("n" + std::to_string(i % c.names) + ".json", "value " + std::to_string(i));
            journal->stage("big.json", "small");
            journal->stage("big.json", big);
            journal->commit();
            EXPECT_EQ(journal->takeOutcomes(), std::vector<bool>(puts + 2, true));
        } else {
            for (int i = 0; i < puts; ++i)
                ASSERT_TRUE(put(*journal, "n" + std::to_string(i % c.names) + ".json", "value " + std::to_string(i)));
            ASSERT_TRUE(put(*journal, "big.json", "small"));
            ASSERT_TRUE(put(*journal, "big.json", big));
        }
        journal.reset();

        journal = start(c.capacity);
        EXPECT_EQ(entry("big.json"), big);
        for (int n = 0; n < c.names; ++n) {
            const int last = puts - 1 - ((puts - 1 - n) % c.names);
            EXPECT_EQ(entry("n" + std::to_string(n) + ".json"), "value " + std::to_string(last)) << n;
        }
    }
}

// Staged puts are written and flushed together, once; none is visible before that, the last
// put of an entry wins, and a put decided without the journal keeps its place in the
// outcomes.
TEST_F(StoreJournalTest, AGroupSharesOneFlushAndTheLastPutOfAnEntryWins) {
    auto journal = start();
    ASSERT_TRUE(put(*journal, "scene.json", "before"));
    int flushes = 0;
    journal->injectFaults([&](std::string_view step) {
        flushes += step == "record";
        return false;
    });
    for (int i = 1; i <= 5; ++i) journal->stage("scene.json", "draft " + std::to_string(i));
    journal->stage("other.json", "other");
    EXPECT_EQ(entry("scene.json"), "before");
    EXPECT_FALSE(entry("other.json"));
    EXPECT_EQ(flushes, 0);
    journal->commit();
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(journal->takeOutcomes(), std::vector<bool>(6, true));
    EXPECT_EQ(entry("scene.json"), "draft 5");
    EXPECT_EQ(entry("other.json"), "other");

    journal->stage("a.json", "A");
    journal->stage(std::string(256, 'n'), "a name too long");
    journal->stage("b.json", "B");
    journal->commit();
    EXPECT_EQ(journal->takeOutcomes(), (std::vector<bool>{true, false, true}));
    journal.reset();  // a crash

    lose("scene.json", "before");
    lose("other.json", std::nullopt);
    lose("b.json", std::nullopt);
    journal = start();
    EXPECT_EQ(entry("scene.json"), "draft 5");
    EXPECT_EQ(entry("other.json"), "other");
    EXPECT_EQ(entry("a.json"), "A");
    EXPECT_EQ(entry("b.json"), "B");
}

// One put of a group that fails is answered so and never replayed; the others stand, also
// when a power cut takes their entries while the journal alone answers for them.
TEST_F(StoreJournalTest, AFailureInAGroupFailsOnlyThePutsItReached) {
    const struct {
        const char* what;
        const char* step;
        int failAt;  // the failing call of that step
        std::vector<bool> outcomes;
        bool answeredOnlyInTheJournal;  // else flushed when the failed record was retired
    } cases[] = {
        {"the group's records cannot be written", "record", 1, {false, false, false}, false},
        {"the first entry cannot be replaced", "swap", 1, {false, true, true}, false},
        {"a middle entry cannot be replaced", "swap", 2, {true, false, true}, false},
        {"the last entry cannot be replaced", "swap", 3, {true, true, false}, true},
    };
    const std::string names[] = {"a.json", "b.json", "c.json"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto journal = start();
        for (const auto& name : names) ASSERT_TRUE(put(*journal, name, "old"));
        int calls = 0;
        journal->injectFaults([&](std::string_view step) { return step == c.step && ++calls == c.failAt; });
        for (const auto& name : names) journal->stage(name, "new");
        journal->commit();
        ASSERT_EQ(journal->takeOutcomes(), c.outcomes);
        journal->injectFaults(nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(names[i]), c.outcomes[i] ? "new" : "old") << names[i];
        journal.reset();  // a crash

        for (int i = 0; i < 3; ++i)
            if (!c.outcomes[i] || c.answeredOnlyInTheJournal) lose(names[i], "old");
        journal = start();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(names[i]), c.outcomes[i] ? "new" : "old") << names[i];
        EXPECT_TRUE(journal->journaling());
    }
}

TEST_F(StoreJournalTest, RefusedPutsLeaveTheEntryAndTheJournalAlone) {
    auto journal = start();
    ASSERT_TRUE(put(*journal, "a.json", "old"));
    EXPECT_FALSE(put(*journal, std::string(256, 'n'), "name too long"));
    fs::create_directories(entries / "folder.json");
    EXPECT_FALSE(put(*journal, "folder.json", "a folder is in the way"));
    journal.reset();

    fs::remove(entries / "folder.json");
    journal = start();
    EXPECT_FALSE(entry("folder.json")) << "a refused put came back";
    EXPECT_EQ(entry("a.json"), "old");
}

// An entry the replay cannot restore holds writes back: a write now would be overwritten by
// the older record once the replay succeeds.
TEST_F(StoreJournalTest, WritesWaitForAReplayThatFailed) {
    auto journal = start();
    ASSERT_TRUE(put(*journal, "a.json", "logged"));
    journal.reset();

    lose("a.json", std::nullopt);
    fs::create_directories(entries / "a.json");  // the replay cannot put the file there
    journal = start();
    EXPECT_FALSE(journal->journaling());
    EXPECT_FALSE(put(*journal, "b.json", "later"));
    EXPECT_FALSE(journal->remove({"b.json"}));

    fs::remove(entries / "a.json");
    EXPECT_TRUE(put(*journal, "b.json", "later"));
    EXPECT_TRUE(journal->journaling());
    EXPECT_EQ(entry("a.json"), "logged");
    EXPECT_EQ(entry("b.json"), "later");
}

// Each put writes over the file the last one replaced; never over a file someone else can
// reach through a link.
TEST_F(StoreJournalTest, OnlyItsOwnFilesAreWrittenOver) {
    writeFile(entries / ".cv-write-Xy12Zw", "left by a crash");
    writeFile(root / "outside", "outside");
    fs::create_symlink(root / "outside", entries / "link.json");
    auto journal = start();
    EXPECT_FALSE(fs::exists(entries / ".cv-write-Xy12Zw"));

    ASSERT_TRUE(put(*journal, "a.json", "first"));
    fs::create_hard_link(entries / "a.json", root / "copy kept by the user");
    ASSERT_TRUE(put(*journal, "a.json", "second"));
    ASSERT_TRUE(put(*journal, "link.json", "replaces the link"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(put(*journal, "b.json", "b" + std::to_string(i)));

    EXPECT_EQ(readFile(root / "copy kept by the user"), "first");
    EXPECT_EQ(readFile(root / "outside"), "outside");
    EXPECT_EQ(entry("a.json"), "second");
    EXPECT_EQ(entry("link.json"), "replaces the link");
    EXPECT_EQ(entry("b.json"), "b2");
    journal.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(entries), fs::directory_iterator()), 3)
        << "a spare outlived the store";
}

TEST_F(StoreJournalTest, ASecondHostWritesWithoutTheJournal) {
    auto first = start();
    auto second = start();
    EXPECT_TRUE(first->journaling());
    EXPECT_FALSE(second->journaling());
    EXPECT_TRUE(put(*second, "a.json", "flushed on its own"));
    EXPECT_EQ(entry("a.json"), "flushed on its own");
}

TEST_F(StoreJournalTest, AnUnknownJournalFileIsNeverReplayed) {
    std::string junk(8192, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 31);
    writeFile(file, junk);
    auto journal = start(1000);
    EXPECT_TRUE(journal->journaling());
    EXPECT_TRUE(fs::is_empty(entries));
    ASSERT_TRUE(put(*journal, "a.json", "A"));
    EXPECT_EQ(entry("a.json"), "A");
}

// A clean close leaves nothing to replay: whatever happens to the entries while the host is
// closed stays so. Neither the journal nor a leftover file keeps a removed value's bytes.
TEST_F(StoreJournalTest, ACloseLeavesNothingToReplayAndNoRemovedBytes) {
    const std::string secret = "removed value 8d1f0c";
    auto journal = start();
    ASSERT_TRUE(put(*journal, "secret.json", secret));
    ASSERT_TRUE(put(*journal, "edited.json", "as the host left it"));
    ASSERT_TRUE(put(*journal, "deleted.json", "as the host left it"));
    ASSERT_TRUE(journal->remove({"secret.json"}));
    ASSERT_TRUE(journal->close());
    journal.reset();
    EXPECT_EQ(everyStoredByte().find(secret), std::string::npos) << "a removed value is still readable";

    writeFile(entries / "edited.json", "edited while closed");
    fs::remove(entries / "deleted.json");
    writeFile(entries / "secret.json", "restored by the user");
    for (const char* name : {"edited.json", "secret.json"})
        fs::last_write_time(entries / name, fs::last_write_time(entries / name) - std::chrono::hours(1));
    journal = start();
    EXPECT_EQ(entry("edited.json"), "edited while closed");
    EXPECT_FALSE(entry("deleted.json"));
    EXPECT_EQ(entry("secret.json"), "restored by the user");
}

// A put answered as failed must never be replayed, however little of the disk still works
// when its record has to be taken back.
TEST_F(StoreJournalTest, AFailedPutIsNeverReplayed) {
    const std::vector<std::set<std::string>> faultSets = {
        {"swap"},
        {"swap", "invalidate"},
        {"swap", "invalidate", "header"},
    };
    for (const auto& faults : faultSets) {
        SCOPED_TRACE(faults.size());
        lose("a.json", std::nullopt);
        auto journal = start();
        ASSERT_TRUE(put(*journal, "a.json", "answered"));
        journal->injectFaults([&](std::string_view step) { return faults.contains(std::string(step)); });
        EXPECT_FALSE(put(*journal, "a.json", "refused"));
        EXPECT_EQ(entry("a.json"), "answered");
        journal->injectFaults(nullptr);
        journal.reset();  // a crash

        journal = start();
        EXPECT_EQ(entry("a.json"), "answered");
        EXPECT_TRUE(journal->journaling());
    }
}

// A checkpoint makes every entry it retires durable wherever the entries folder lives: a
// symbolic link (or a mount) may put it on another file system than the journal, and that one
// is flushed. When the whole-file-system flush fails, each entry is flushed by itself.
TEST_F(StoreJournalTest, ACheckpointFlushesTheEntriesOnTheirOwnFileSystem) {
    // Memory-backed /dev/shm is another file system than the temporary folder on most hosts.
    std::string pattern = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : root) / "quor-elsewhere-XXXXXX";
    const fs::path elsewhere = ::mkdtemp(pattern.data());
    ASSERT_FALSE(elsewhere.empty());
    fs::remove_all(entries);
    fs::create_directory_symlink(elsewhere, entries);
    struct stat entriesFs {};
    ASSERT_EQ(::stat(entries.c_str(), &entriesFs), 0);
    const std::string entriesSync = "syncfs " + std::to_string(entriesFs.st_dev);

    const struct {
        const char* what;
        int puts;
        bool wholeFlushFails;
        bool wholeFlush;
        int oneByOne;
    } cases[] = {
        {"a few entries are flushed one by one", 5, false, false, 5},
        {"many entries: their file system at once", 40, false, true, 0},
        {"many entries, the whole flush failing", 40, true, true, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> steps;
        auto journal = start();
        ASSERT_TRUE(journal->journaling());
        journal->injectFaults([&](std::string_view step) {
            steps.emplace_back(step);
            return c.wholeFlushFails && step.rfind("syncfs ", 0) == 0;
        });
        for (int i = 0; i < c.puts; ++i) ASSERT_TRUE(put(*journal, "e" + std::to_string(i) + ".json", "v"));
        steps.clear();
        EXPECT_TRUE(journal->close());
        std::set<std::string> flushed;
        int wholeFlushes = 0;
        for (const auto& step : steps) {
            if (step.rfind("flush ", 0) == 0) flushed.insert(step.substr(6));
            if (step.rfind("syncfs ", 0) == 0) {
                ++wholeFlushes;
                EXPECT_EQ(step, entriesSync) << "not the entries' file system";
            }
        }
        EXPECT_EQ(wholeFlushes, c.wholeFlush ? 1 : 0);
        EXPECT_EQ(flushed.size(), static_cast<std::size_t>(c.oneByOne));
        if (c.oneByOne) {
            EXPECT_TRUE(flushed.contains("e0.json"));
            EXPECT_TRUE(flushed.contains("e" + std::to_string(c.oneByOne - 1) + ".json"));
        }
    }
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
}

// Entries are replaced by fresh files: a reader that opened the old one keeps reading it
// whole, whatever later puts write.
TEST_F(StoreJournalTest, AReaderOfTheOldFileNeverSeesLaterBytes) {
    auto journal = start();
    const std::string first(5000, '1');
    ASSERT_TRUE(put(*journal, "a.json", first));
    std::ifstream reader(entries / "a.json", std::ios::binary);
    for (char c : {'2', '3', '4'}) ASSERT_TRUE(put(*journal, "a.json", std::string(5000, c)));
    std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, first);
    EXPECT_EQ(entry("a.json"), std::string(5000, '4'));
}

// Starting must not delete a temporary file that another process still holds locked: it is
// being written.
TEST_F(StoreJournalTest, ATemporaryFileInUseSurvivesAReplay) {
    auto first = start();
    ASSERT_TRUE(put(*first, "b.json", "logged"));
    const fs::path writing = entries / (std::string(kTemporaryFilePrefix) + "Wr1t3s");
    writeFile(writing, "half a value");
    const int held = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    first.reset();  // a crash
    lose("b.json", std::nullopt);

    auto next = start();
    EXPECT_TRUE(next->journaling());
    EXPECT_EQ(entry("b.json"), "logged");
    EXPECT_TRUE(fs::exists(writing)) << "a temporary file in use was deleted";
    ::close(held);
}

// The journal's format, written out by hand as earlier builds wrote it: a 4096-byte header
// block (magic "QUORJNL2", the epoch, a CRC-32 of the epoch), then records back to back, each
// a 48-byte head (magic "JRVC", a CRC-32 of everything after it, epoch, sequence, kind 1 put
// or 2 remove, name and value lengths, the wall-clock time in nanoseconds), the name and the
// value.
struct LoggedRecord {
    std::uint32_t kind;
    std::string name, value;
    std::int64_t time;
};

std::string journalAsWritten(std::uint64_t epoch, const std::vector<LoggedRecord>& records) {
    auto put = [](std::string& bytes, std::size_t at, const auto& field) {
        std::memcpy(bytes.data() + at, &field, sizeof field);
    };
    std::string bytes(4096, '\0');
    std::memcpy(bytes.data(), "QUORJNL2", 8);
    put(bytes, 8, epoch);
    put(bytes, 16, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(&epoch), sizeof epoch)));
    std::uint64_t sequence = 0;
    for (const auto& r : records) {
        std::string record(48, '\0');
        put(record, 0, std::uint32_t{0x4356524a});
        put(record, 8, epoch);
        put(record, 16, sequence++);
        put(record, 24, r.kind);
        put(record, 28, static_cast<std::uint32_t>(r.name.size()));
        put(record, 32, static_cast<std::uint64_t>(r.value.size()));
        put(record, 40, r.time);
        record += r.name + r.value;
        put(record, 4, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(record.data() + 8),
                                                          static_cast<uInt>(record.size() - 8))));
        bytes += record;
    }
    return bytes;
}

// A journal an earlier build left after a crash replays, by the order of its records: here
// the clock was stepped back an hour between two puts of an entry (by time synchronisation,
// or another system on the same machine), and the entry files a power cut left are newer
// than the later records.
TEST_F(StoreJournalTest, AJournalAnEarlierBuildLeftReplaysInItsOwnOrder) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t t = static_cast<std::int64_t>(now.tv_sec - 120) * 1000000000;
    const std::int64_t anHourBack = t - 3600LL * 1000000000;
    writeFile(file, journalAsWritten(7, {
                                            {1, "scene.json", "first draft", t},
                                            {1, "notes.json", "to be removed", t},
                                            {1, "scene.json", "second draft", anHourBack},
                                            {2, "notes.json", "", anHourBack},
                                        }));
    writeFile(entries / "scene.json", "first draft");
    writeFile(entries / "notes.json", "to be removed");

    auto journal = start();
    EXPECT_TRUE(journal->journaling());
    EXPECT_EQ(entry("scene.json"), "second draft");
    EXPECT_FALSE(entry("notes.json"));
}

}  // namespace
}  // namespace quor::testing
