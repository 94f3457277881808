// The real quor under Xvfb: it starts, serves its bundle through the app scheme, hears the
// page, and falls back from a downloaded bundle that never confirms its start.
#include <gtest/gtest.h>

#include <cstdint>
#include <sys/stat.h>

#include <thread>

#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";

TEST(CommandLine, VersionAndHelp) {
    int code = -1;
    auto version = capture({QUOR_BINARY, "--version"}, {}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(version.find("quor "), std::string::npos) << version;
    EXPECT_NE(version.find("(build "), std::string::npos) << version;

    auto help = capture({QUOR_BINARY, "--help"}, {}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(help.find("Usage:\n  quor "), std::string::npos) << help;
    EXPECT_NE(help.find("--bundle"), std::string::npos) << help;
    for (const char* option : {"--version", "--watch", "--inspect"})
        EXPECT_NE(help.find(option), std::string::npos) << help;

    // A command line the host would not take is refused before anything starts, in the
    // launcher's words.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--bundle", "/nonexistent/folder"}, "not a folder"},
        {{"--bundle=/nonexistent/folder"}, "not a folder"},
        {{"--bundle"}, "Missing argument"},
        {{"--watch"}, "--watch needs --bundle"},
        {{"--no-such-option"}, "Unknown option"},
    };
    for (const auto& [args, says] : refused) {
        std::vector<std::string> argv{QUOR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto said = capture(argv, {}, &code);
        EXPECT_EQ(code, 2) << args.front();
        EXPECT_NE(said.find(says), std::string::npos) << args.front() << ": " << said;
    }

    // What runs for these, and for a launch that hands its files over, loads neither GTK nor
    // WebKit: quor links the C library alone, and what it hands such launches to GIO alone.
    const auto quorLinks = capture({"readelf", "-d", QUOR_BINARY});
    for (const char* library : {"libgio", "libglib", "libstdc++"})
        EXPECT_EQ(quorLinks.find(library), std::string::npos) << library << " linked:\n" << quorLinks;
    const auto launcher = fs::path(QUOR_BINARY).parent_path() / "quor-launcher";
    const auto linked = capture({"readelf", "-d", launcher.string()});
    ASSERT_NE(linked.find("libgio-2.0"), std::string::npos) << linked;
    for (const char* heavy : {"libgtk", "libwebkit", "libjavascriptcore", "libsoup", "libicu"})
        EXPECT_EQ(linked.find(heavy), std::string::npos) << heavy << " linked:\n" << linked;
}

TEST(HostStart, ServesThePageThroughTheAppScheme) {
    Quor quor;
    quor.start({"--bundle", (kBundles / "assets").string()});
    // Every probe of the page reports in the title it sends with its "state" message.
    EXPECT_TRUE(quor.waitForTitle("module,css,spaced,img,json,missing-fails,chrome,shim", 60s))
        << "title: " << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
}

// A file too big to read at once reaches the page whole through WebKit's stream, as a script
// and as data.
TEST(HostStart, ABigFileReachesThePageWhole) {
    Quor quor;
    const fs::path bundle = quor.home / "bundle";
    std::string data(3 << 20, '\0');
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); ++i) sum += static_cast<unsigned char>(data[i] = static_cast<char>(i * 7 % 251));
    writeFile(bundle / "big.bin", data);
    // A script of several hundred kilobytes, whose last line is what sets the title.
    writeFile(bundle / "big.js", "// " + std::string(600 << 10, 'x') + "\nwindow.bigScriptRan = true;\n");
    writeFile(bundle / "index.html", R"(<!doctype html><meta charset="utf-8"><script src="big.js"></script>
      <script type="module">
      const bytes = new Uint8Array(await (await fetch('big.bin')).arrayBuffer());
      let sum = 0;
      for (const b of bytes) sum = (sum + b) >>> 0;
      window.webkit.messageHandlers.cvShell.postMessage(
        { type: 'state', title: `${window.bigScriptRan ? 'ran' : 'no-script'}:${bytes.length}:${sum}` });
    </script>)");
    quor.start({"--bundle", bundle.string()});
    const std::string expected = "ran:" + std::to_string(data.size()) + ":" + std::to_string(sum);
    EXPECT_TRUE(quor.waitForTitle(expected, 60s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
}

// A FIFO would hold the host until something wrote to it; it is refused at once like any
// missing file, and the page goes on.
TEST(HostStart, AFifoInTheBundleIsAFileThatDoesNotExist) {
    Quor quor;
    const fs::path bundle = quor.home / "bundle";
    writeFile(bundle / "index.html", R"(<!doctype html><meta charset="utf-8"><script type="module">
      const started = performance.now();
      const outcome = await fetch('pipe.json').then(() => 'loaded', () => 'refused');
      const quick = performance.now() - started < 2000 ? 'quick' : 'slow';
      window.webkit.messageHandlers.cvShell.postMessage({ type: 'state', title: outcome + ':' + quick });
    </script>)");
    ASSERT_EQ(::mkfifo((bundle / "pipe.json").c_str(), 0600), 0);
    quor.start({"--bundle", bundle.string()});
    EXPECT_TRUE(quor.waitForTitle("refused:quick", 60s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
}

TEST(HostStart, UnconfirmedDownloadedBundleIsMarkedBadAndTheBuiltInTakesOver) {
    Quor quor;
    // Build 7 is ready but its page never reports its state; it leaves local storage behind,
    // which must survive the cache clearing of the fallback.
    writeFile(quor.bundlesFolder() / "7" / "index.html",
              "<!doctype html><title>silent</title><script>localStorage.setItem('kept', 'yes');</script>");
    writeFile(quor.bundlesFolder() / "7" / ".ready", "7\n");
    // The test's bundle as an installed host's built-in one: a folder given with --bundle is
    // never replaced by a download.
    const fs::path data = quor.home / "data";
    fs::create_directories(data);
    fs::copy(kBundles / "confirms", data / "WebBundle", fs::copy_options::recursive);
    quor.extraEnvironment["QUOR_DATA_DIR"] = data.string();
    quor.start({});

    ASSERT_TRUE(waitFor([&] { return quor.windowTitle().has_value(); }, 30s)) << quor.log();
    const auto started = std::chrono::steady_clock::now();
    // The downloaded page is shown first: the built-in page would have named the window.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(quor.windowTitle(), "Quor \u2014 Plotloom");
    EXPECT_FALSE(fs::exists(quor.bundlesFolder() / "bad.json"));

    ASSERT_TRUE(quor.waitForTitle("built-in+kept", 45s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(readFile(quor.bundlesFolder() / "bad.json"), "[7]");
}

TEST(HostStart, WindowSizeIsSavedUnderItsAutosaveName) {
    Quor quor;
    quor.start({"--bundle", (kBundles / "confirms").string()});
    ASSERT_TRUE(quor.waitForTitle("built-in", 60s)) << quor.log();
    auto defaults = readFile(quor.configHome() / "Corvane" / "defaults.json");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_NE(defaults->find("\"CorvaneMain\": \"1440 900 0\""), std::string::npos) << *defaults;
}

}  // namespace
}  // namespace quor::backend
