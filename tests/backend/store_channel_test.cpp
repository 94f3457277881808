// The store bridge through the page's real channel, and files handed over by the desktop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "backend/harness.h"
#include "platform/web_view.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";

TEST(StoreChannel, PageCommandsReachTheDisk) {
    Quor quor;
    quor.start({"--bundle", (kBundles / "store").string()});
    const std::string expected = "store:" + std::string(18, '1');
    ASSERT_TRUE(quor.waitForTitle(expected, 60s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();

    const fs::path corvane = quor.dataHome() / "Corvane";
    EXPECT_EQ(readFile(corvane / "Store" / "YWJj.json"), "scène 1\nline two");
    EXPECT_EQ(readFile(corvane / "Store" / "aw.json"), "19");
    EXPECT_EQ(readFile(corvane / "Projects" / "My Play.vell"), "{\"scenes\":1}");
    auto index = Json::parse(readFile(corvane / "Projects" / "cv-index.json").value_or(""), nullptr, false);
    EXPECT_EQ(index, (Json{{"p1", "My Play.vell"}}));
    int backups = 0;
    for (auto& entry : fs::directory_iterator(corvane / "Backups"))
        backups += entry.path().filename().string().rfind("My Play - ", 0) == 0;
    EXPECT_EQ(backups, 1);
}

TEST(OpenFiles, FilesReachThePageAtStartAndFromASecondLaunch) {
    Quor quor;
    const fs::path docs = quor.home / "docs";
    writeFile(docs / "Act One.vell", "alpha");
    writeFile(docs / "Act Two.vell", "beta");
    writeFile(docs / "picture.vell", std::string("\xff\xd8\xff\xe0", 4));  // not UTF-8: skipped
    writeFile(docs / "Sc\xe8ne.vell", "gamma");  // a Latin-1 name
    quor.start({"--bundle", (kBundles / "opens").string(), (docs / "Act One.vell").string()});
    ASSERT_TRUE(quor.waitForTitle("opened:Act One.vell=alpha", 60s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();

    // A second launch hands its files to the running instance and exits.
    EXPECT_EQ(quor.launchAgain({(docs / "picture.vell").string(), (docs / "Act Two.vell").string(),
                                (docs / "Sc\xe8ne.vell").string()}), 0);
    EXPECT_TRUE(quor.waitForTitle("opened:Act One.vell=alpha|Act Two.vell=beta|Sc<dce8>ne.vell=gamma", 30s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    EXPECT_TRUE(quor.running());
}

// Two launches at the same moment, each with its own file, while nothing runs: whichever
// becomes the host, the other hands its file over, and one window ends up holding both.
TEST(OpenFiles, TwoLaunchesAtOnceEndInOneWindowHoldingBothFiles) {
    Quor quor;
    const fs::path docs = quor.home / "docs";
    writeFile(docs / "Act One.vell", "alpha");
    writeFile(docs / "Act Two.vell", "beta");
    const std::string bundle = (kBundles / "opens").string();
    quor.start({"--bundle", bundle, (docs / "Act One.vell").string()});
    quor.start({"--bundle", bundle, (docs / "Act Two.vell").string()});
    const auto holdsBoth = [&] {
        const auto title = quor.windowTitle().value_or("");
        return title.find("Act One.vell=alpha") != std::string::npos &&
               title.find("Act Two.vell=beta") != std::string::npos;
    };
    ASSERT_TRUE(waitFor(holdsBoth, 60s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    std::this_thread::sleep_for(2s);
    // Every window of the class but GTK's hidden leader, which is named after the application.
    const auto display = std::map<std::string, std::string>{{"DISPLAY", testDisplay()}};
    std::istringstream ids(capture({"xdotool", "search", "--classname", "^quor$"}, display));
    int windows = 0;
    for (std::string id; std::getline(ids, id);)
        if (!id.empty() && capture({"xdotool", "getwindowname", id}, display) != "Quor\n") ++windows;
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(holdsBoth()) << quor.windowTitle().value_or("<no window>");
}

// Resident memory of a process in KiB, from /proc.
long residentKiB(pid_t pid) {
    std::istringstream status(readFile(fs::path("/proc") / std::to_string(pid) / "status").value_or(""));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// 100 000 messages posted as fast as the page can: each answered, in order, and the host
// holds on to nothing per message.
TEST(StoreChannel, AFloodOfMessagesIsAnsweredInOrderWithoutGrowingTheHost) {
    Quor quor;
    quor.start({"--bundle", (kBundles / "flood").string()});
    ASSERT_TRUE(quor.waitForTitle("first:0", 60s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    std::this_thread::sleep_for(1s);
    const long afterFirst = residentKiB(quor.pid());
    ASSERT_TRUE(quor.waitForTitle("done:0:100000", 600s)) << quor.windowTitle().value_or("<no window>");
    std::this_thread::sleep_for(1s);
    const long afterAll = residentKiB(quor.pid());
    ASSERT_GT(afterFirst, 0);
    std::printf("host resident memory: %ld KiB after 1000 messages, %ld KiB after 100000\n", afterFirst, afterAll);
    EXPECT_LE(afterAll, afterFirst + afterFirst / 10) << "KiB after 1000: " << afterFirst << ", after 100000: " << afterAll;
}

// The built-in page takes the files the desktop hands over, at start and on the host's ping,
// and opens each as a project: its title becomes the window's.
TEST(OpenFiles, TheBuiltInPageOpensThemAsProjects) {
    Quor quor;
    const fs::path docs = quor.home / "docs";
    writeFile(docs / "Act One.vell", "INT. HOUSE - DAY");
    writeFile(docs / "Act Two.vell", R"({"id":"p2","title":"Second Act","text":"EXT. ROAD"})");
    quor.start({"--bundle", (fs::path(QUOR_SOURCE_DIR) / "data" / "WebBundle").string(),
                (docs / "Act One.vell").string()});
    ASSERT_TRUE(quor.waitForTitle("Act One", 60s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    EXPECT_EQ(quor.launchAgain({(docs / "Act Two.vell").string()}), 0);
    EXPECT_TRUE(quor.waitForTitle("Second Act", 30s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
}

}  // namespace
}  // namespace quor::backend
