// Shared set-up for core tests: a fresh temporary root per test, a fake desktop over it, and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "bundle/bundle_updater.h"
#include "bundle/discarded_folder.h"
#include "common/file_read.h"
#include "fake/fake_desktop.h"

namespace quor::testing {

namespace fs = std::filesystem;

inline fs::path makeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quor-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

inline void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

inline std::string readFile(const fs::path& path) { return readWholeFile(path).value_or("<missing>"); }

class CoreTest : public ::testing::Test {
protected:
    CoreTest() : root(makeTempFolder()), desktop(root) {
        BundleUpdater::resetSharedForTesting();
        writeFile(root / "WebBundle" / "index.html", "<h1>built-in</h1>");
        writeFile(root / "WebBundle" / "mac" / "latest.json", R"({"build": 50})");
    }
    ~CoreTest() override {
        delegate.reset();
        BundleUpdater::resetSharedForTesting();
        while (discardsUnderWay() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path bundles() const { return root / "data" / "Corvane" / "Bundles"; }

    // A downloaded build folder, ready or not.
    void installBuild(long long build, bool ready = true, const std::string& page = "") {
        auto folder = bundles() / std::to_string(build);
        writeFile(folder / "index.html", page.empty() ? "<h1>build " + std::to_string(build) + "</h1>" : page);
        if (ready) writeFile(folder / ".ready", std::to_string(build) + "\n");
    }

    std::shared_ptr<BundleUpdater> updater() { return BundleUpdater::shared(desktop); }

    // The names in the bundles folder, sorted, without the lock files hosts share, once the
    // folders a prune took aside have gone.
    std::vector<std::string> bundleNames() {
        while (discardsUnderWay() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(bundles(), ec))
            if (e.path().filename() != kInstallLockName && e.path().filename() != kBadListLockName)
                names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Creates the delegate and runs the launch sequence.
    AppDelegate& launch() {
        delegate = std::make_shared<AppDelegate>(desktop);
        desktop.run(*delegate);
        return *delegate;
    }

    fake::FakeWebView& page() { return *desktop.webView; }

    // Chooses View > Quor Title Bar, as the menu does.
    void toggleTitleBar() {
        MenuItem item;
        item.action = "toggleTitleBar:";
        item.representedObject = "titlebar";
        delegate->performMenuAction(item);
        desktop.runUntilIdle();
    }

    fs::path root;
    fake::FakeDesktop desktop;
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace quor::testing
