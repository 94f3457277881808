// A writer killed at random moments must never leave a torn file behind: every store entry,
// project file and backup holds one complete content, and the project index stays JSON.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/file_read.h"
#include "fake/fake_desktop.h"
#include "store/key_value_store.h"
#include "store/store_bridge.h"
#include "store/store_journal.h"
#include "store_fixture.h"

namespace quor::testing {
namespace {

// A content that shows whether it is whole: a header with its generation and total length,
// then filler that depends on the generation. Sizes vary so writes take varying time.
std::string payload(long long n) {
    const std::size_t size = 1000 + static_cast<std::size_t>((n * 7919) % 300000);
    std::string text = "cv-crash " + std::to_string(n) + " " + std::to_string(size) + "\n";
    text.resize(size, static_cast<char>('a' + n % 26));
    return text;
}

bool isCompletePayload(const std::string& text) {
    long long n = 0;
    std::size_t size = 0;
    int headerLength = 0;
    if (std::sscanf(text.c_str(), "cv-crash %lld %zu\n%n", &n, &size, &headerLength) != 2 ||
        headerLength == 0)
        return false;
    return text == payload(n) && text.size() == size;
}

// What the child did to the store's keys, as it wrote it down: "B key value" before it posts
// a command ("value" is a payload's generation, or -1 for a removal) and "A ok error" once
// the command's reply came. The log is a plain file: what the child wrote survives its kill.
constexpr int kKeys = 4;

// The child: writes through the bridge exactly as the page would, forever.
[[noreturn]] void writeUntilKilled(const fs::path& root, const fs::path& log, long long generation) {
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    auto note = [&](const std::string& line) {
        if (::write(logFd, line.data(), line.size()) < 0) std::_Exit(3);
    };
    fake::FakeDesktop desktop(root);
    auto bridge = std::make_shared<StoreBridge>(desktop);
    auto send = [&](Json body) {
        Json answer;
        bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", std::move(body)},
                                        [&](const Json& reply) { answer = reply; });
        desktop.runUntilIdle();
        return answer;
    };
    auto keyed = [&](int key, long long value, Json body) {
        note("B " + std::to_string(key) + " " + std::to_string(value) + "\n");
        const Json reply = send(std::move(body));
        note("A " + std::to_string(reply.value("ok", false) ? 1 : 0) + " " +
             reply.value("error", std::string("-")) + "\n");
    };
    for (long long n = generation;; ++n) {
        const int key = static_cast<int>(n % kKeys);
        const std::string name = "entry " + std::to_string(key);
        switch (n % 6) {
        case 4: keyed(key, -1, {{"cmd", "delete"}, {"key", name}}); break;
        case 5: keyed(key, -1, {{"cmd", "clearPrefix"}, {"prefix", name}}); break;
        default: keyed(key, n, {{"cmd", "put"}, {"key", name}, {"value", payload(n)}}); break;
        }
        // Two projects trading titles: renames and numbered names all the time.
        send({{"cmd", "vellWrite"},
              {"id", "p" + std::to_string(n % 2)},
              {"title", (n / 2) % 2 ? "Alpha" : "Beta"},
              {"json", payload(n + 1)}});
        send({{"cmd", "vellBackup"}, {"title", "Alpha"}, {"keep", 2}, {"json", payload(n + 2)}});
        if (n % 4 == 0) desktop.advance(60);  // new backup names, so the rotation removes some
    }
}

// The values each key may hold: the last one the page was told was stored (or removed),
// and the one of a command cut short by the kill, which may have happened or not.
struct KeyLedger {
    std::set<long long> allowed[kKeys] = {{-1}, {-1}, {-1}, {-1}};
    int failures = 0;  // commands answered as failed, all with the store's own code

    // Reads what the child noted; false when an answer had an unexpected error code.
    bool read(const fs::path& log) {
        std::istringstream lines(readWholeFile(log).value_or(""));
        int key = -1;
        long long value = 0;
        std::string tag;
        bool ok = true;
        while (lines >> tag) {
            if (tag == "B") {
                lines >> key >> value;
            } else {
                int answered = 0;
                std::string error;
                lines >> answered >> error;
                if (answered) allowed[key] = {value};
                else if (error == "write_failed") ++failures;
                else ok = false;
                key = -1;
            }
        }
        if (key >= 0) allowed[key].insert(value);  // in flight when the kill came
        fs::remove(log);
        return ok;
    }
};

// Files whose names say they are finished (not the writer's temporaries) and their contents.
void expectNoTornFiles(const fs::path& folder, const std::string& suffix, int& seen) {
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename();
        if (!name.ends_with(suffix) || name == "cv-index.json") continue;
        ++seen;
        auto text = readWholeFile(entry.path());
        ASSERT_TRUE(text) << entry.path();
        ASSERT_TRUE(isCompletePayload(*text)) << entry.path() << " holds " << text->size() << " bytes";
    }
}

TEST(StoreCrash, PayloadCheckSpotsATornFile) {
    EXPECT_TRUE(isCompletePayload(payload(12345)));
    EXPECT_FALSE(isCompletePayload(payload(12345).substr(0, 900)));
    EXPECT_FALSE(isCompletePayload(""));
}

// A group of puts shares one flush of the journal. A kill after that flush and before any
// reply (before, while or after the entries take their values) loses none of them, even when
// a power cut takes the entry files as well: each put is durable once its record is flushed.
TEST(StoreCrash, AKillBetweenTheSharedFlushAndTheRepliesLosesNoneOfTheGroup) {
    const struct {
        const char* what;
        int killAtSwap;  // 0: at the first reply
    } cases[] = {
        {"before any entry changes", 1},
        {"halfway through the entries", 3},
        {"after the entries, before the first reply", 0},
    };
    // Three keys; the last put of "k0" is the one that counts.
    const std::pair<const char*, const char*> group[] = {
        {"k0", "k0 first"}, {"k1", "k1 new"}, {"k0", "k0 second"}, {"k2", "k2 new"}, {"k0", "k0 last"},
    };
    const std::pair<const char*, const char*> expected[] = {{"k0", "k0 last"}, {"k1", "k1 new"}, {"k2", "k2 new"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = makeTempFolder();
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            fake::FakeDesktop desktop(root);
            auto bridge = std::make_shared<StoreBridge>(desktop);
            for (const auto& [key, value] : expected) {
                bridge->didReceiveScriptMessage(
                    ScriptMessage{"cvStore", {{"cmd", "put"}, {"key", key}, {"value", "old"}}}, [](const Json&) {});
                desktop.runUntilIdle();
            }
            int swaps = 0;
            bridge->storeJournal().injectFaults([&](std::string_view step) {
                if (step == "swap" && ++swaps == c.killAtSwap) std::_Exit(0);
                return false;
            });
            for (const auto& [key, value] : group)
                bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", {{"cmd", "put"}, {"key", key}, {"value", value}}},
                                                [](const Json&) { std::_Exit(0); });
            desktop.runUntilIdle();
            std::_Exit(3);  // the kill never came
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const fs::path store = root / "data" / "Corvane" / "Store";
        for (const auto& [key, value] : expected) {
            // What the disk may show after a power cut: the old content, written before the records.
            const fs::path file = store / storeFileName(key);
            std::error_code ec;
            fs::remove(file, ec);
            writeFile(file, "old");
            fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        }
        fake::FakeDesktop desktop(root);
        auto bridge = std::make_shared<StoreBridge>(desktop);
        for (const auto& [key, value] : expected) {
            Json answer;
            bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", {{"cmd", "get"}, {"key", key}}},
                                            [&](const Json& reply) { answer = reply; });
            desktop.runUntilIdle();
            EXPECT_EQ(answer, (Json{{"ok", true}, {"value", value}})) << key;
        }
        bridge.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atol(text) : fallback;
}

// The default run kills a few hundred writers; scripts/torture.sh asks for more, and for the
// store on a small file system that fills up (QUOR_TORTURE_FOLDER).
TEST(StoreCrash, KilledWritersLeaveOnlyCompleteFiles) {
    const long maxKills = environmentNumber("QUOR_TORTURE_KILLS", 300);
    const long seconds = environmentNumber("QUOR_TORTURE_SECONDS", 12);
    fs::path root = makeTempFolder();
    if (const char* folder = std::getenv("QUOR_TORTURE_FOLDER"); folder && *folder) {
        fs::remove_all(root);
        root = folder;
    }
    const fs::path library = root / "data" / "Corvane";
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> delayMicros(0, 40000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    int kills = 0, filesChecked = 0;
    KeyLedger ledger;
    // Beside the store, not in it: a full store folder must not stop the log.
    const fs::path log = fs::temp_directory_path() / ("quor-torture-" + std::to_string(::getpid()) + ".log");
    while (kills < maxKills && std::chrono::steady_clock::now() < deadline) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) writeUntilKilled(root, log, (kills + 1) * 1000000LL);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        ++kills;

        ASSERT_TRUE(ledger.read(log)) << "a command failed with another code than the store's";
        for (int key = 0; key < kKeys; ++key) {
            auto text = readWholeFile(library / "Store" / storeFileName("entry " + std::to_string(key)));
            long long held = -1;
            if (text) {
                ASSERT_EQ(std::sscanf(text->c_str(), "cv-crash %lld", &held), 1) << *text;
            }
            ASSERT_TRUE(ledger.allowed[key].contains(held))
                << "entry " << key << " holds " << held << " after kill " << kills;
        }
        expectNoTornFiles(library / "Store", ".json", filesChecked);
        expectNoTornFiles(library / "Projects", ".vell", filesChecked);
        expectNoTornFiles(library / "Backups", ".vell", filesChecked);
        if (auto index = readWholeFile(library / "Projects" / "cv-index.json")) {
            Json parsed = Json::parse(*index, nullptr, false);
            ASSERT_TRUE(parsed.is_object()) << *index;
            for (auto& [id, name] : parsed.items()) ASSERT_TRUE(name.is_string()) << *index;
        }
        if (::testing::Test::HasFatalFailure()) break;
    }
    std::printf("kills: %d, files checked: %d, commands answered \"write_failed\": %d\n", kills,
                filesChecked, ledger.failures);
    EXPECT_GE(kills, std::min(50L, maxKills));
    // The writers got far enough for the checks to mean something.
    EXPECT_GT(filesChecked, kills);
    std::error_code ec;
    if (!std::getenv("QUOR_TORTURE_FOLDER")) fs::remove_all(root, ec);
}

}  // namespace
}  // namespace quor::testing
