// Updates of the web bundle with the real quor under Xvfb, from a real HTTPS server on
// 127.0.0.1 that serves what the publisher made.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "backend/accessibility_bus.h"
#include "backend/harness.h"
#include "backend/https_server.h"
#include "backend/nginx_server.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kUpdates = fs::path(QUOR_TEST_DATA) / "bundles" / "updates";
const fs::path kTestKey = fs::path(QUOR_TEST_DATA) / "update-keys" / "test-signing-key.pem";

// Publishes a bundle folder as build 2 (or another) into a server root; returns the
// publisher's output.
std::string publish(const fs::path& source, const fs::path& out, const std::optional<fs::path>& key = {},
                    int build = 2) {
    std::vector<std::string> argv{QUOR_PUBLISH_BINARY, "--build", std::to_string(build), "--version", "2.0"};
    if (key) argv.insert(argv.end(), {"--key", key->string()});
    argv.insert(argv.end(), {source.string(), out.string()});
    int code = -1;
    auto output = capture(argv, {}, &code);
    EXPECT_EQ(code, 0) << output;
    return output;
}

class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        serverRoot = makeTempFolder("update-server");
        // A data folder laid out as installed, whose built-in bundle is the test's: a bundle
        // given with --bundle would never be updated.
        dataFolder = makeTempFolder("data-folder");
        builtIn = dataFolder / "WebBundle";
        fs::copy(kUpdates / "builtin", builtIn, fs::copy_options::recursive);
        quor.extraEnvironment["QUOR_DATA_DIR"] = dataFolder.string();
    }
    void TearDown() override {
        quor.stop();
        std::error_code ec;
        fs::remove_all(serverRoot, ec);
        fs::remove_all(dataFolder, ec);
    }

    // Starts quor on the built-in test bundle, fetching updates from server.
    template <class Server>
    void startQuor(const Server& server, const std::vector<std::string>& args = {}) {
        quor.extraEnvironment["QUOR_UPDATE_SERVER_BASE"] = server.url("/files");
        quor.extraEnvironment["QUOR_CA_BUNDLE"] = server.certificate().string();
        quor.start(args);
    }

    // The host's peak resident memory so far, in KiB (VmHWM).
    std::optional<long> peakMemoryKiB() const {
        auto status = readFile("/proc/" + std::to_string(quor.pid()) + "/status");
        if (!status) return std::nullopt;
        auto at = status->find("VmHWM:");
        if (at == std::string::npos) return std::nullopt;
        return std::stol(status->substr(at + 6));
    }

    // Whether the host's output comes to hold text within timeout.
    bool logShows(const std::string& text, std::chrono::seconds timeout = 60s) const {
        return waitFor([&] { return quor.log().find(text) != std::string::npos; }, timeout);
    }

    // A check from the menu that fails: the generic alert, and nothing installed.
    ::testing::AssertionResult menuCheckFails(std::chrono::seconds timeout = 60s) {
        checkFromTheMenu();
        if (!waitForAlert("Could not check for updates right now.", timeout))
            return ::testing::AssertionFailure() << "no failure alert\n" << quor.log();
        if (fs::exists(quor.bundlesFolder() / "2") || fs::exists(quor.bundlesFolder() / "2.tmp"))
            return ::testing::AssertionFailure() << "something was left in the bundles folder";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult titleBecomes(const std::string& title, std::chrono::seconds timeout = 40s) {
        if (quor.waitForTitle(title, timeout)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "title: " << quor.windowTitle().value_or("<none>") << "\n"
                                             << quor.log();
    }

    std::string xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return capture(args, {{"DISPLAY", testDisplay()}});
    }

    // The alert whose message is title, once it is on screen.
    std::optional<std::string> waitForAlert(const std::string& title, std::chrono::seconds timeout = 30s) {
        std::optional<std::string> found;
        waitFor(
            [&] {
                const auto ids = findWindows({"--name", "^" + title + "$"});
                if (!ids.empty()) found = ids.front();
                return found.has_value();
            },
            timeout);
        return found;
    }

    // "Check for Updates…" is the second item of the first menu.
    void checkFromTheMenu() {
        const auto window = quor.windowId().value_or("");
        // Away from where the menu opens: an item under the pointer would be highlighted
        // instead of the first one.
        xdotool({"mousemove", "--window", window, "700", "600"});
        xdotool({"windowfocus", "--sync", window});
        for (const char* key : {"F10", "Down", "Return"}) {
            xdotool({"key", "--clearmodifiers", key});
            std::this_thread::sleep_for(400ms);
        }
    }

    // Checks from the menu, and answers the ready alert with Return.
    ::testing::AssertionResult restartFromTheReadyAlert() {
        checkFromTheMenu();
        auto alert = waitForAlert("An update is ready.");
        if (!alert) return ::testing::AssertionFailure() << "no ready alert\n" << quor.log();
        xdotool({"key", "--window", *alert, "Return"});
        return ::testing::AssertionSuccess();
    }

    // Publishes the next bundle with a file the server sends a little at a time (files named
    // slow-*: this one takes about 5 seconds); returns the published folder.
    fs::path publishWithASlowFile() {
        fs::path source = makeTempFolder("slow-bundle");
        fs::copy(kUpdates / "next", source, fs::copy_options::recursive);
        writeFile(source / "slow-intro.bin", std::string(200 * 1024, 'v'));
        publish(source, serverRoot);
        return source;
    }

    // Starts quor on server and waits until the quiet check's install is under way.
    void startAndWaitForTheInstall(const HttpsServer& server) {
        startQuor(server);
        ASSERT_TRUE(titleBecomes("built-in#1"));
        ASSERT_TRUE(waitFor([&] { return fs::exists(quor.bundlesFolder() / "2.tmp" / "index.html"); }, 30s))
            << quor.log();
    }

    bool installed(const char* build) const {
        return fs::exists(quor.bundlesFolder() / build / ".ready");
    }

    fs::path serverRoot, dataFolder, builtIn;
    Quor quor;
};

// The main path against the tests' own server and against Debian's nginx as a plain static
// host with gzip on for JSON and text, as hosts and CDNs are often set up.
struct ServedBy {
    const char* name;
    bool nginx;
    bool signedFeed;  // published with the tests' key, for the host built with it
};

void PrintTo(const ServedBy& served, std::ostream* out) { *out << served.name; }

class UpdatesServedBy : public Updates, public ::testing::WithParamInterface<ServedBy> {};

// The Content-Encoding a client asking for gzip gets for path.
std::string encodingOffered(const NginxServer& server, const std::string& path) {
    return capture({"curl", "-sS", "--cacert", server.certificate().string(), "-H", "Accept-Encoding: gzip", "-o",
                    "/dev/null", "-w", "%header{content-encoding}", server.url(path)});
}

TEST_P(UpdatesServedBy, QuietCheckInstallsANewerBuildAndTellsThePage) {
    const ServedBy& served = GetParam();
    if (served.signedFeed) quor.binary = QUOR_SIGNED_BINARY;
    publish(kUpdates / "next", serverRoot, served.signedFeed ? std::optional(kTestKey) : std::nullopt);
    std::optional<HttpsServer> testServer;
    std::optional<NginxServer> nginx;
    if (served.nginx) {
        nginx.emplace(serverRoot);
        ASSERT_TRUE(nginx->ok()) << nginx->log();
        startQuor(*nginx);
    } else {
        testServer.emplace(serverRoot);
        ASSERT_TRUE(testServer->ok());
        startQuor(*testServer);
    }
    ASSERT_TRUE(titleBecomes("built-in#1"));
    // Eight seconds after launch; the page learns the build as a number.
    EXPECT_TRUE(titleBecomes("built-in#1 ready:2:number", 40s)) << (nginx ? nginx->requests() : "");
    EXPECT_TRUE(installed("2"));
    EXPECT_EQ(readFile(quor.bundlesFolder() / "2" / ".ready"), "2\n");
    EXPECT_EQ(readFile(quor.bundlesFolder() / "2" / "assets" / "next.css"),
              readFile(kUpdates / "next" / "assets" / "next.css"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2.tmp"));
    if (!nginx) return;
    // The host asked for every document as it is stored, though the server compresses JSON
    // and CSS for a client that asks.
    const std::string requests = nginx->requests();
    EXPECT_NE(requests.find("/files/mac/latest.json 200 -\n"), std::string::npos) << requests;
    EXPECT_NE(requests.find("/files/mac/manifest.json 200 -\n"), std::string::npos) << requests;
    EXPECT_NE(requests.find("/files/assets/next.css 200 -\n"), std::string::npos) << requests;
    EXPECT_EQ(requests.find(" gzip"), std::string::npos) << requests;
    EXPECT_EQ(encodingOffered(*nginx, "/files/mac/latest.json"), "gzip");
    EXPECT_EQ(encodingOffered(*nginx, "/files/assets/next.css"), "gzip");
}

INSTANTIATE_TEST_SUITE_P(, UpdatesServedBy,
                         ::testing::Values(ServedBy{"TestServer", false, false}, ServedBy{"Nginx", true, false},
                                           ServedBy{"NginxSigned", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Updates, CheckFromTheMenuOffersARestartThatSavesAndSwitches) {
    publish(kUpdates / "next", serverRoot);
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1 ready:2:number", 60s));
    // Return answers the default button, "Restart Quor": the page saves, then the new bundle
    // is served in the same window.
    ASSERT_TRUE(restartFromTheReadyAlert());
    EXPECT_TRUE(titleBecomes("next flushed"));
    EXPECT_FALSE(waitForAlert("An update is ready.", 1s));
}

// A screen reader hears the ready prompt as it hears the page's alerts: an alert named by its
// message, with its buttons in GNOME's order, the affirmative one last, and that one focused.
TEST_F(Updates, TheReadyPromptIsAnnouncedAsAnAlertWithRestartLast) {
    AccessibilityBus bus(quor);
    ASSERT_TRUE(bus.ready());
    publish(kUpdates / "next", serverRoot);
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1 ready:2:number", 60s));
    checkFromTheMenu();
    nlohmann::json tree;
    waitFor([&] { return findNode(tree = bus.tree("quor"), "alert", "An update is ready.") != nullptr; }, 30s);
    const nlohmann::json* alert = findNode(tree, "alert", "An update is ready.");
    ASSERT_TRUE(alert) << tree.dump(1);
    std::vector<std::string> names;
    std::string focused;
    const auto buttons =
        findNodes(*alert, [](const nlohmann::json& n) { return n.value("role", "") == "push button"; });
    for (const auto* button : buttons) {
        names.push_back(button->value("name", ""));
        if (hasState(*button, "focused")) focused = names.back();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Later", "Restart Quor"}));
    EXPECT_EQ(focused, "Restart Quor");
}

TEST_F(Updates, ARestartIntoABundleThatNeverStartsFallsBack) {
    publish(kUpdates / "silent", serverRoot);
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1 ready:2:number", 60s));
    ASSERT_TRUE(restartFromTheReadyAlert());
    const auto restarted = std::chrono::steady_clock::now();
    // The silent page never reports; after 25 seconds it is marked bad and the built-in page
    // is back.
    EXPECT_TRUE(titleBecomes("built-in#2", 60s));
    EXPECT_GE(std::chrono::steady_clock::now() - restarted, 20s);
    EXPECT_EQ(readFile(quor.bundlesFolder() / "bad.json"), "[2]");
}

TEST_F(Updates, AFileThatFailsVerificationFailsTheInstallAndLeavesNothing) {
    publish(kUpdates / "next", serverRoot);
    writeFile(serverRoot / "assets" / "next.css", "body { background: red; }");  // not what was published
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1"));
    checkFromTheMenu();
    ASSERT_TRUE(waitForAlert("Could not check for updates right now.")) << quor.log();
    EXPECT_EQ(quor.windowTitle(), "built-in#1");
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2.tmp"));
}

TEST_F(Updates, AHostKilledDuringAnInstallStartsCleanly) {
    const fs::path source = publishWithASlowFile();
    HttpsServer server(serverRoot);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheInstall(server));
    quor.stop();  // SIGKILL, in the middle of the slow file
    EXPECT_FALSE(installed("2"));

    quor.extraEnvironment["QUOR_UPDATE_SERVER_BASE"] = "https://127.0.0.1:9";  // nothing there
    quor.start({});
    EXPECT_TRUE(titleBecomes("built-in#2"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2.tmp"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2"));
    std::error_code ec;
    fs::remove_all(source, ec);
}

// A second start while the first host installs finds that host, hands it over and ends: the
// install goes on alone and its bundle is whole, never a second installer in the same folder.
TEST_F(Updates, ASecondStartDuringAnInstallLeavesTheInstallWhole) {
    const fs::path source = publishWithASlowFile();
    HttpsServer server(serverRoot);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheInstall(server));
    EXPECT_EQ(quor.launchAgain({}), 0);
    EXPECT_TRUE(fs::exists(quor.bundlesFolder() / "2.tmp")) << "the second start took the install's folder";

    EXPECT_TRUE(titleBecomes("built-in#1 ready:2:number", 60s));
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), source);
        EXPECT_EQ(readFile(quor.bundlesFolder() / "2" / relative), readFile(entry.path())) << relative;
    }
    EXPECT_EQ(capture({"curl", "-s", "--cacert", server.certificate().string(),
                       server.url("/hits?path=/files/mac/manifest.json")}),
              "1");
    EXPECT_EQ(quor.windowCount(true), 1);
    std::error_code ec;
    fs::remove_all(source, ec);
}

TEST_F(Updates, AHostWithAnUpdateKeyTakesOnlyWhatItsKeySigned) {
    quor.binary = QUOR_SIGNED_BINARY;
    const fs::path otherKey = serverRoot.parent_path() / (serverRoot.filename().string() + "-other.pem");
    capture({QUOR_PUBLISH_BINARY, "--make-key", otherKey.string()});
    {
        publish(kUpdates / "next", serverRoot, otherKey);
        HttpsServer server(serverRoot);
        startQuor(server);
        ASSERT_TRUE(titleBecomes("built-in#1"));
        checkFromTheMenu();
        ASSERT_TRUE(waitForAlert("Could not check for updates right now.")) << quor.log();
        EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2"));
        quor.stop();
    }
    fs::remove_all(serverRoot);
    fs::remove(otherKey);
    publish(kUpdates / "next", serverRoot, kTestKey);
    HttpsServer server(serverRoot);
    startQuor(server);
    EXPECT_TRUE(titleBecomes("built-in#2 ready:2:number", 60s));
    EXPECT_TRUE(installed("2"));
}

// ---- A hostile or broken update server ----

TEST_F(Updates, GzipBombsAsFeedOrManifestNeverGrowTheHost) {
    publish(kUpdates / "next", serverRoot);
    // No feed at first: the quiet check, and a check from the menu with its alert, load and
    // draw what any check needs before memory is measured.
    fs::rename(serverRoot / "mac/latest.json", serverRoot / "mac/latest.json.away");
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1"));
    ASSERT_TRUE(logShows("Update check failed: no latest.json (HTTP status 404)")) << quor.log();
    auto failAndDismiss = [&] {
        if (!menuCheckFails(90s)) return false;
        xdotool({"key", "--window", waitForAlert("Could not check for updates right now.").value_or(""), "Return"});
        return waitFor([&] { return !windowTitledExists("Could not check for updates right now."); }, 10s);
    };
    ASSERT_TRUE(failAndDismiss());
    const auto before = peakMemoryKiB();
    // 510 KB on the wire that would decode to 512 MiB: as the feed, then as the manifest.
    fs::rename(serverRoot / "mac/latest.json.away", serverRoot / "mac/latest.json");
    writeFile(serverRoot / "mac/latest.json.hostile", "gzip-bomb");
    EXPECT_TRUE(failAndDismiss());
    const auto afterFeed = peakMemoryKiB();
    fs::remove(serverRoot / "mac/latest.json.hostile");
    writeFile(serverRoot / "mac/manifest.json.hostile", "gzip-bomb");
    EXPECT_TRUE(failAndDismiss());
    EXPECT_TRUE(logShows("Update check failed: no manifest")) << quor.log();
    const auto afterManifest = peakMemoryKiB();
    ASSERT_TRUE(before && afterFeed && afterManifest);
    std::printf("[ measure ] host peak memory: %ld KiB before, %ld after the feed bomb, %ld after the "
                "manifest bomb\n",
                *before, *afterFeed, *afterManifest);
    EXPECT_LT(*afterFeed - *before, 8 * 1024);
    EXPECT_LT(*afterManifest - *before, 8 * 1024);
}

TEST_F(Updates, AnEndlessFileIsCutOffAtTheFileLimit) {
    publish(kUpdates / "next", serverRoot);
    writeFile(serverRoot / "assets" / "next.css.hostile", "endless");
    quor.extraEnvironment["QUOR_UPDATE_MAX_FILE_BYTES"] = std::to_string(4 << 20);
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1"));
    // The journal's line; on standard error where there is no journal.
    EXPECT_TRUE(logShows("a file is larger than 4194304 bytes")) << quor.log();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(quor.bundlesFolder() / "2.tmp"); }, 10s));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2"));
}

TEST_F(Updates, ATrickleEndsAtTheInstallsDeadline) {
    publish(kUpdates / "next", serverRoot);
    // A byte every 2 seconds: the 30-second silence limit never trips.
    writeFile(serverRoot / "assets" / "next.css.hostile", "trickle");
    quor.extraEnvironment["QUOR_UPDATE_INSTALL_DEADLINE"] = "15";
    HttpsServer server(serverRoot);
    const auto started = std::chrono::steady_clock::now();
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1"));
    EXPECT_TRUE(logShows("not finished within 15 seconds", 90s)) << quor.log();
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("[ measure ] trickled install gave up %.1f s after launch (quiet check at 8 s, deadline 15 s)\n",
                std::chrono::duration<double>(took).count());
    EXPECT_GE(took, 20s);
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2"));
    // busy is over: the menu's check runs (and meets the trickle again).
    checkFromTheMenu();
    EXPECT_FALSE(waitForAlert("An update is downloading. Check again in a minute.", 5s));
}

TEST_F(Updates, AReplayedOlderSignedFeedIsRefused) {
    quor.binary = QUOR_SIGNED_BINARY;
    const fs::path older = makeTempFolder("older-publication");
    publish(kUpdates / "next", older, kTestKey, 2);
    std::this_thread::sleep_for(1100ms);  // issue times are whole seconds
    publish(kUpdates / "next", serverRoot, kTestKey, 3);
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1 ready:3:number", 60s));
    // The server now answers with build 2's documents, signed by the same key but older.
    fs::copy(older, serverRoot, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    checkFromTheMenu();
    EXPECT_TRUE(waitForAlert("Could not check for updates right now.")) << quor.log();
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2"));
    EXPECT_NE(quor.log().find("older than one accepted before"), std::string::npos) << quor.log();
    std::error_code ec;
    fs::remove_all(older, ec);
}

TEST_F(Updates, ABundleFolderIsServedOverANewerDownloadAndNothingIsFetched) {
    fs::create_directories(quor.bundlesFolder() / "5");
    fs::copy(kUpdates / "next", quor.bundlesFolder() / "5", fs::copy_options::recursive);
    writeFile(quor.bundlesFolder() / "5" / ".ready", "5\n");
    publish(kUpdates / "next", serverRoot, {}, 7);
    HttpsServer server(serverRoot);
    startQuor(server, {"--bundle", builtIn.string()});
    ASSERT_TRUE(titleBecomes("built-in#1"));
    std::this_thread::sleep_for(12s);  // past the first quiet check
    checkFromTheMenu();
    EXPECT_TRUE(waitForAlert("Updates are off while Quor serves a bundle folder.")) << quor.log();
    EXPECT_EQ(quor.windowTitle(), "built-in#1");
    int code = -1;
    const auto hits = capture({"curl", "-s", "--cacert", server.certificate().string(),
                               server.url("/hits?path=/files/mac/latest.json")},
                              {}, &code);
    EXPECT_EQ(hits, "0");
    EXPECT_TRUE(fs::exists(quor.bundlesFolder() / "5" / ".ready"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "7"));
}

// A port on 127.0.0.1 that nothing listens on right now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// An update server named in the environment is taken over https only: the same update served
// in the clear, where anyone on the way could change it, is never even asked for.
TEST_F(Updates, AnUpdateServerInTheClearIsNotTaken) {
    publish(kUpdates / "next", serverRoot);
    const std::string port = std::to_string(freePort());
    const fs::path requests = quor.home / "plain-server.log";
    const pid_t plain = startLogged({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                     serverRoot.string(), port},
                                    requests);
    ASSERT_TRUE(waitFor([&] { return readFile(requests).value_or("").find("Serving HTTP") != std::string::npos; }, 20s))
        << readFile(requests).value_or("");
    quor.extraEnvironment["QUOR_UPDATE_SERVER_BASE"] = "http://127.0.0.1:" + port;
    quor.start({});
    ASSERT_TRUE(titleBecomes("built-in#1"));
    // Past the quiet check eight seconds after launch, and a check from the menu as well.
    std::this_thread::sleep_for(10s);
    checkFromTheMenu();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(readFile(requests).value_or("").find("GET"), std::string::npos) << readFile(requests).value_or("");
    EXPECT_FALSE(installed("2"));
    stopProcess(plain);
}

}  // namespace
}  // namespace quor::backend
