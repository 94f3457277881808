// A writer killed at random moments must never leave a torn file behind: every store entry,
// project file and backup holds one complete content, and the project index stays JSON.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/file_read.h"
#include "fake/fake_desktop.h"
#include "store/store_bridge.h"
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

// The child: writes through the bridge exactly as the page would, forever.
[[noreturn]] void writeUntilKilled(const fs::path& root, long long generation) {
    fake::FakeDesktop desktop(root);
    auto bridge = std::make_shared<StoreBridge>(desktop);
    auto send = [&](Json body) {
        bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", std::move(body)}, [](const Json&) {});
        desktop.runUntilIdle();
    };
    for (long long n = generation;; ++n) {
        send({{"cmd", "put"}, {"key", "entry " + std::to_string(n % 3)}, {"value", payload(n)}});
        // Two projects trading titles: renames and numbered names all the time.
        send({{"cmd", "vellWrite"},
              {"id", "p" + std::to_string(n % 2)},
              {"title", (n / 2) % 2 ? "Alpha" : "Beta"},
              {"json", payload(n + 1)}});
        send({{"cmd", "vellBackup"}, {"title", "Alpha"}, {"keep", 2}, {"json", payload(n + 2)}});
        if (n % 4 == 0) desktop.advance(60);  // new backup names, so the rotation removes some
    }
}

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

TEST(StoreCrash, KilledWritersLeaveOnlyCompleteFiles) {
    const fs::path root = makeTempFolder();
    const fs::path library = root / "data" / "Corvane";
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> delayMicros(0, 40000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);

    int kills = 0, filesChecked = 0;
    while (kills < 300 && std::chrono::steady_clock::now() < deadline) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) writeUntilKilled(root, (kills + 1) * 1000000LL);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        ++kills;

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
    EXPECT_GE(kills, 50);
    // The writers got far enough for the checks to mean something.
    EXPECT_GT(filesChecked, kills);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace quor::testing
