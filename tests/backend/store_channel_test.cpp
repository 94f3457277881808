// The store bridge through the page's real channel, and files handed over by the desktop.
#include <gtest/gtest.h>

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
    quor.start({"--bundle", (kBundles / "opens").string(), (docs / "Act One.vell").string()});
    ASSERT_TRUE(quor.waitForTitle("opened:Act One.vell=alpha", 60s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();

    // A second launch hands its files to the running instance and exits.
    EXPECT_EQ(quor.launchAgain({(docs / "picture.vell").string(), (docs / "Act Two.vell").string()}), 0);
    EXPECT_TRUE(quor.waitForTitle("opened:Act One.vell=alpha|Act Two.vell=beta", 30s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    EXPECT_TRUE(quor.running());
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
