// Reminders become desktop notifications; window.print() opens the print dialog; links go to the
// desktop's default programs, which inherit nothing the host set for its web processes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "backend/harness.h"
#include "backend/https_server.h"
#include "backend/test_certificate.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";

TEST(ShellServices, NotifyReachesTheNotificationService) {
    Quor quor;
    // Watch the session bus for what the host asks of the notification service.
    const auto watched = quor.home / "bus.log";
    pid_t monitor = startLogged({"dbus-monitor", "--address", quor.busAddress(),
                                 "interface='org.freedesktop.Notifications'"},
                                watched);
    std::this_thread::sleep_for(500ms);
    quor.start({"--bundle", (kBundles / "notify").string()});
    ASSERT_TRUE(quor.waitForTitle("sent", 60s)) << quor.log();
    EXPECT_TRUE(waitFor([&] { return readFile(watched).value_or("").find("Rewrite the ending") != std::string::npos; }, 10s))
        << readFile(watched).value_or("");
    auto bus = readFile(watched).value_or("");
    EXPECT_NE(bus.find("member=Notify"), std::string::npos);
    EXPECT_NE(bus.find("\"Scene 12\""), std::string::npos);
    EXPECT_EQ(bus.find("Silent"), std::string::npos);  // an empty body shows nothing
    stopProcess(monitor);
}

TEST(ShellServices, PrintOpensThePrintDialog) {
    Quor quor;
    quor.start({"--bundle", (kBundles / "print").string()});
    ASSERT_TRUE(quor.waitForTitle("printing", 60s)) << quor.log();
    EXPECT_TRUE(waitFor([&] {
        return windowTitledExists("Print");
    }, 20s)) << quor.log();
}

// A stand-in browser and mail program in the test's own XDG folders: each start writes its
// environment to a file of its own.
void registerEnvironmentDumper(const Quor& quor, const fs::path& dumps) {
    fs::create_directories(dumps);
    const fs::path script = quor.home / "dump-environment.sh";
    writeFile(script, "#!/bin/sh\n{ echo \"OPENED=$1\"; env; } > \"" + dumps.string() + "/$$.env\"\n");
    fs::permissions(script, fs::perms::owner_all);
    writeFile(quor.dataHome() / "applications" / "dump-environment.desktop",
              "[Desktop Entry]\nType=Application\nName=Dump\nExec=" + script.string() +
                  " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    writeFile(quor.configHome() / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=dump-environment.desktop\n"
              "x-scheme-handler/mailto=dump-environment.desktop\n");
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path());
    return found;
}

std::set<std::string> environmentLines(const fs::path& file) {
    std::set<std::string> lines;
    std::istringstream in(readFile(file).value_or(""));
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

TEST(ShellServices, ProgramsTheHostStartsInheritNoneOfItsWebProcessVariables) {
    Quor quor;
    const fs::path dumps = quor.home / "dumps";
    registerEnvironmentDumper(quor, dumps);
    // The user's own plug-in folder is the user's; the host's additions are not.
    quor.extraEnvironment["GST_PLUGIN_PATH"] = "/opt/user-plugins";
    quor.start({"--bundle", (kBundles / "handoff").string()});
    ASSERT_TRUE(quor.waitForTitle("handed off", 60s)) << quor.log();
    ASSERT_TRUE(waitFor([&] { return filesIn(dumps).size() == 2; }, 20s)) << quor.log();
    std::this_thread::sleep_for(300ms);  // the last one done writing
    for (const auto& file : filesIn(dumps)) {
        SCOPED_TRACE(file.string());
        const auto lines = environmentLines(file);
        ASSERT_TRUE(lines.contains("HOME=" + quor.home.string()));  // a whole dump
        EXPECT_TRUE(lines.contains("GST_PLUGIN_PATH=/opt/user-plugins"));
        for (const auto& line : lines) {
            EXPECT_FALSE(line.starts_with("WEBKIT_GST_ALLOWED_URI_PROTOCOLS=")) << line;
            EXPECT_FALSE(line.starts_with("QUOR_MEDIA_SOCKET=")) << line;
        }
    }
}

// A link marked as a download that leads to another origin (WebKit itself ignores the mark
// there) is downloaded when it leads to one of the fetch proxy's hosts, and opened by the
// desktop like any web link otherwise.
TEST(ShellServices, DownloadLinksToOtherOriginsDownloadOnlyFromTheFetchHosts) {
    Quor quor;
    const fs::path dumps = quor.home / "dumps";
    registerEnvironmentDumper(quor, dumps);
    quor.start({"--bundle", (kBundles / "download-links").string()});
    ASSERT_TRUE(quor.waitForTitle("clicked", 60s)) << quor.log();
    ASSERT_TRUE(waitFor([&] { return !filesIn(dumps).empty(); }, 20s)) << quor.log();
    std::this_thread::sleep_for(1s);  // time for a second program, were one started
    const auto opened = filesIn(dumps);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(environmentLines(opened[0]).contains("OPENED=https://example.org/act-one.fdx"));
}

// A download from one of the fetch proxy's hosts is asked for there, over TLS that trusts what
// the desktop trusts: a server showing a certificate nobody vouches for is refused at the
// handshake, no request reaches it, and nothing is saved.
TEST(ShellServices, ADownloadFromAServerNobodyVouchesForIsRefusedAtTheHandshake) {
    const fs::path files = makeTempFolder("download-files");
    writeFile(files / "act-one.fdx", "INT. HOUSE - DAY");
    HttpsServer server(files);
    ASSERT_TRUE(server.ok());
    const std::string base = server.base();
    const std::string link =
        "https://" + std::string(kLoopbackAllowedHost) + base.substr(base.rfind(':')) + "/files/act-one.fdx";
    Quor quor;
    const fs::path bundle = quor.home / "bundle";
    writeFile(bundle / "index.html", R"(<!doctype html>
<meta charset="utf-8">
<a id="script" download="Act One.fdx" href=")" + link + R"(">the script</a>
<script>
  document.getElementById('script').click();
  window.webkit.messageHandlers.cvShell.postMessage({ type: 'state', title: 'clicked' });
</script>
)");
    // The name leads to the test's server for the host and the processes it starts.
    quor.extraEnvironment["LD_PRELOAD"] = QUOR_LOOPBACK_NAMES;
    quor.extraEnvironment["QUOR_TEST_LOOPBACK_NAMES"] = kLoopbackAllowedHost;
    quor.start({"--bundle", bundle.string()});
    ASSERT_TRUE(quor.waitForTitle("clicked", 60s)) << quor.log();
    const auto ask = [&](const std::string& path) {
        return capture({"curl", "-s", "--cacert", server.certificate().string(), server.url(path)});
    };
    EXPECT_TRUE(waitFor([&] { return ask("/refused") != "0"; }, 20s)) << quor.log();
    std::this_thread::sleep_for(1s);  // time for a request, were one made after all
    EXPECT_EQ(ask("/hits?path=/files/act-one.fdx"), "0");
    EXPECT_TRUE(quor.running());
    for (const auto& entry : fs::recursive_directory_iterator(quor.home))
        EXPECT_EQ(entry.path().filename().string().find("Act One"), std::string::npos) << entry.path();
    std::error_code ec;
    fs::remove_all(files, ec);
}

}  // namespace
}  // namespace quor::backend
