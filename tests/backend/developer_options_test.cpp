// The web team's options, with the real quor under Xvfb: --watch reloads the page once for a
// burst of changes to the bundle, --inspect opens the Web Inspector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

// The page counts its loads in the tab's session storage, which a reload keeps, and shows the
// version its script file declares: "watch:v1 loads:1".
void writeWatchedBundle(const fs::path& bundle, const std::string& version) {
    writeFile(bundle / "index.html", R"(<!doctype html><meta charset="utf-8">
      <script src="version.js"></script>
      <script>
        const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
        sessionStorage.setItem('loads', String(loads));
        window.webkit.messageHandlers.cvShell.postMessage(
          { type: 'state', title: `watch:${window.bundleVersion} loads:${loads}` });
      </script>)");
    writeFile(bundle / "version.js", "window.bundleVersion = '" + version + "';\n");
}

TEST(DeveloperOptions, WatchReloadsThePageOnceForABurstOfChanges) {
    Quor quor;
    const fs::path bundle = quor.home / "bundle";
    writeWatchedBundle(bundle, "v1");
    writeFile(bundle / "assets" / "style.css", "body { color: black; }\n");
    quor.start({"--bundle", bundle.string(), "--watch"});
    ASSERT_TRUE(quor.waitForTitle("watch:v1 loads:1", 60s)) << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();

    // An editor's save (a temporary file renamed over the real one), a second write and a
    // change in a subfolder, all within a few milliseconds.
    writeFile(bundle / "version.js.tmp", "window.bundleVersion = 'v2';\n");
    fs::rename(bundle / "version.js.tmp", bundle / "version.js");
    writeFile(bundle / "version.js", "window.bundleVersion = 'v2';\n");
    writeFile(bundle / "assets" / "style.css", "body { color: navy; }\n");
    EXPECT_TRUE(quor.waitForTitle("watch:v2 loads:2", 20s)) << quor.windowTitle().value_or("<no window>");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(quor.windowTitle().value_or(""), "watch:v2 loads:2") << "more than one reload";

    // A folder made after the start is watched too.
    writeFile(bundle / "later" / "data.json", "{}");
    EXPECT_TRUE(quor.waitForTitle("watch:v2 loads:3", 20s)) << quor.windowTitle().value_or("<no window>");
    writeFile(bundle / "later" / "data.json", "[]");
    EXPECT_TRUE(quor.waitForTitle("watch:v2 loads:4", 20s)) << quor.windowTitle().value_or("<no window>");
}

TEST(DeveloperOptions, WatchNeedsABundleFolder) {
    int code = -1;
    const auto output = capture({QUOR_BINARY, "--watch"}, {}, &code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(output.find("--watch needs --bundle"), std::string::npos) << output;
}

// The inspector opens docked in the window, under the page: the page's viewport loses the
// height the inspector takes.
TEST(DeveloperOptions, InspectOpensTheWebInspectorUnderThePage) {
    const auto pageHeight = [](const std::vector<std::string>& options) {
        Quor quor;
        const fs::path bundle = quor.home / "bundle";
        writeFile(bundle / "index.html", R"(<!doctype html><meta charset="utf-8"><script>
          const report = () => window.webkit.messageHandlers.cvShell.postMessage(
            { type: 'state', title: `height:${window.innerHeight}` });
          window.addEventListener('resize', report);
          report();
        </script>)");
        std::vector<std::string> args{"--bundle", bundle.string()};
        args.insert(args.end(), options.begin(), options.end());
        quor.start(args);
        int height = 0;
        // The last size the page reports once the window has settled.
        waitFor([&] {
            auto title = quor.windowTitle().value_or("");
            return title.rfind("height:", 0) == 0 && (height = std::atoi(title.c_str() + 7)) > 0;
        }, 60s);
        std::this_thread::sleep_for(3s);
        auto title = quor.windowTitle().value_or("");
        if (title.rfind("height:", 0) == 0) height = std::atoi(title.c_str() + 7);
        return height;
    };
    const int plain = pageHeight({});
    ASSERT_GT(plain, 300);
    const int inspected = pageHeight({"--inspect"});
    EXPECT_GT(inspected, 0);
    EXPECT_LT(inspected, plain - 100) << "no inspector under the page";
}

}  // namespace
}  // namespace quor::backend
