// The store bridge through the page's real channel, and files handed over by the desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "backend/harness.h"
#include "backend/https_server.h"
#include "backend/test_certificate.h"
#include "platform/web_view.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";

TEST(StoreChannel, PageCommandsReachTheDisk) {
    Quor quor;
    quor.start({"--bundle", (kBundles / "store").string()});
    const std::string expected = "store:" + std::string(19, '1');
    ASSERT_TRUE(quor.waitForTitle(expected, 60s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();

    const fs::path corvane = quor.dataHome() / "Corvane";
    EXPECT_EQ(readFile(corvane / "Store" / "YWJj.json"), "scène 1\nline two");
    EXPECT_EQ(readFile(corvane / "Store" / "aw.json"), "19");
    EXPECT_EQ(readFile(corvane / "Store" / "Zg.json"),
              std::string("q\"\\\n\t\0\x1f\xe2\x80\xa8/\\ud800 caf\xc3\xa9", 23));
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

// A session bus nobody can reach: as on a bare X session, over ssh -X or after su. (Leaving
// DBUS_SESSION_BUS_ADDRESS out would let GLib start a bus of its own through dbus-launch on
// the X display, which the tests' machine has.)
void withoutABus(Quor& quor) {
    quor.extraEnvironment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (quor.home / "no-bus").string();
}

// Two launches at the same moment, each with its own file, while nothing runs: whichever
// becomes the host, the other hands its file over, and one window ends up holding both; with a
// session bus and without one.
TEST(OpenFiles, TwoLaunchesAtOnceEndInOneWindowHoldingBothFiles) {
    for (bool bus : {true, false}) {
        SCOPED_TRACE(bus ? "with a session bus" : "without a session bus");
        Quor quor;
        if (!bus) withoutABus(quor);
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
        EXPECT_EQ(quor.windowCount(), 1);
        EXPECT_TRUE(holdsBoth()) << quor.windowTitle().value_or("<no window>");
    }
}

// Without a session bus on one side or the other, a second launch still hands its file to the
// running window, over the socket in the data folder, and never becomes a second host: not
// through the launcher, and not when quor-host itself is started (it waits for the data folder
// and hands the file to the one holding it).
TEST(OpenFiles, WithoutASessionBusASecondLaunchOpensItsFileInTheRunningWindow) {
    struct Case {
        const char* name;
        bool hostHasBus, launchHasBus;
        std::string program;
    };
    const Case cases[] = {
        {"neither has a bus", false, false, QUOR_BINARY},
        {"only the running host has one", true, false, QUOR_BINARY},
        {"only the launch has one", false, true, QUOR_BINARY},
        {"quor-host started itself, neither has a bus", false, false, QUOR_HOST_BINARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quor quor;
        const fs::path docs = quor.home / "docs";
        writeFile(docs / "Scene.vell", "INT. ROOM");
        if (!c.hostHasBus) withoutABus(quor);
        quor.start({"--bundle", (kBundles / "opens").string()});
        ASSERT_TRUE(quor.waitForTitle("opened:", 60s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();

        quor.extraEnvironment.erase("DBUS_SESSION_BUS_ADDRESS");
        if (!c.launchHasBus) withoutABus(quor);
        const std::string launcher = quor.binary;
        quor.binary = c.program;
        std::atomic<bool> launched = false;
        std::atomic<int> mostWindows = 0;
        std::thread watch([&] {
            while (!launched) mostWindows = std::max(mostWindows.load(), quor.windowCount(true));
        });
        const int code = quor.launchAgain({(docs / "Scene.vell").string()}, 30);
        launched = true;
        watch.join();
        quor.binary = launcher;
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(quor.waitForTitle("opened:Scene.vell=INT. ROOM", 30s))
            << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
        EXPECT_LE(mostWindows, 1) << "a second host";
        EXPECT_EQ(quor.windowCount(), 1);
        EXPECT_TRUE(quor.running());
    }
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
// The page's calls to an allowed host, over real TLS to that host's name (the test's server
// stands in for it): an answer comes back whole, and a body that never ends is cut off at the
// proxy's limit and answered "too_large" while the host goes on.
TEST(StoreChannel, TheFetchProxyReachesAnAllowedHostAndCapsWhatItKeeps) {
    const fs::path files = makeTempFolder("proxied-files");
    writeFile(files / "endless.txt", "");
    writeFile(files / "endless.txt.hostile", "endless");
    HttpsServer server(files);
    ASSERT_TRUE(server.ok());
    const std::string base = server.base();
    const std::string host = "https://" + std::string(kLoopbackAllowedHost) + base.substr(base.rfind(':'));

    Quor quor;
    const fs::path bundle = quor.home / "proxy-page";
    writeFile(bundle / "index.html", R"(<!doctype html>
<meta charset="utf-8">
<script type="module">
  const store = (m) => window.webkit.messageHandlers.cvStore.postMessage(m);
  const title = (t) => window.webkit.messageHandlers.cvShell.postMessage({ type: 'state', title: t });
  const echo = await store({ cmd: 'http', url: ')" + host + R"(/echo', method: 'POST', body: 'scène 2' });
  const heard = echo.ok && echo.status === 200 && JSON.parse(echo.body).body === 'scène 2';
  title('proxy:' + heard);
  const endless = await store({ cmd: 'http', url: ')" + host + R"(/files/endless.txt' });
  title('proxy:' + heard + ':' + (endless.ok ? 'kept ' + endless.body.length : endless.error));
</script>
)");
    quor.extraEnvironment["LD_PRELOAD"] = QUOR_LOOPBACK_NAMES;
    quor.extraEnvironment["QUOR_TEST_LOOPBACK_NAMES"] = kLoopbackAllowedHost;
    quor.extraEnvironment["QUOR_CA_BUNDLE"] = server.certificate().string();
    quor.start({"--bundle", bundle.string()});
    EXPECT_TRUE(quor.waitForTitle("proxy:true:too_large", 120s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    EXPECT_TRUE(quor.running());
    std::error_code ec;
    fs::remove_all(files, ec);
}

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
