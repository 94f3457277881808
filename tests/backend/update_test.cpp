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

#include "backend/harness.h"
#include "backend/https_server.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kUpdates = fs::path(QUOR_TEST_DATA) / "bundles" / "updates";
const fs::path kTestKey = fs::path(QUOR_TEST_DATA) / "update-keys" / "test-signing-key.pem";

// Publishes a bundle folder as build 2 into a server root; returns the publisher's output.
std::string publish(const fs::path& source, const fs::path& out, const std::optional<fs::path>& key = {}) {
    std::vector<std::string> argv{QUOR_PUBLISH_BINARY, "--build", "2", "--version", "2.0"};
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
        builtIn = makeTempFolder("built-in");
        fs::copy(kUpdates / "builtin", builtIn, fs::copy_options::recursive);
    }
    void TearDown() override {
        quor.stop();
        std::error_code ec;
        fs::remove_all(serverRoot, ec);
        fs::remove_all(builtIn, ec);
    }

    // Starts quor on the built-in test bundle, fetching updates from server.
    void startQuor(const HttpsServer& server) {
        quor.extraEnvironment["QUOR_UPDATE_SERVER_BASE"] = server.url("/files");
        quor.extraEnvironment["QUOR_CA_BUNDLE"] = server.certificate().string();
        quor.start({"--bundle", builtIn.string()});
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
                std::istringstream ids(xdotool({"search", "--name", "^" + title + "$"}));
                std::string id;
                if (std::getline(ids, id) && !id.empty()) found = id;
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

    bool installed(const char* build) const {
        return fs::exists(quor.bundlesFolder() / build / ".ready");
    }

    fs::path serverRoot, builtIn;
    Quor quor;
};

TEST_F(Updates, QuietCheckInstallsANewerBuildAndTellsThePage) {
    publish(kUpdates / "next", serverRoot);
    HttpsServer server(serverRoot);
    ASSERT_TRUE(server.ok());
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1"));
    // Eight seconds after launch; the page learns the build as a number.
    EXPECT_TRUE(titleBecomes("built-in#1 ready:2:number", 40s));
    EXPECT_TRUE(installed("2"));
    EXPECT_EQ(readFile(quor.bundlesFolder() / "2" / ".ready"), "2\n");
    EXPECT_EQ(readFile(quor.bundlesFolder() / "2" / "assets" / "next.css"),
              readFile(kUpdates / "next" / "assets" / "next.css"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2.tmp"));
}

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
    fs::path source = makeTempFolder("slow-bundle");
    fs::copy(kUpdates / "next", source, fs::copy_options::recursive);
    // The server sends files named slow-* a little at a time.
    writeFile(source / "slow-intro.bin", std::string(200 * 1024, 'v'));
    publish(source, serverRoot);
    HttpsServer server(serverRoot);
    startQuor(server);
    ASSERT_TRUE(titleBecomes("built-in#1"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(quor.bundlesFolder() / "2.tmp" / "index.html"); }, 30s))
        << quor.log();
    quor.stop();  // SIGKILL, in the middle of the slow file
    EXPECT_FALSE(installed("2"));

    quor.extraEnvironment["QUOR_UPDATE_SERVER_BASE"] = "https://127.0.0.1:9";  // nothing there
    quor.start({"--bundle", builtIn.string()});
    EXPECT_TRUE(titleBecomes("built-in#2"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2.tmp"));
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "2"));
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
    quor.start({"--bundle", builtIn.string()});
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
