// A bundle install: the feed and manifest fetched, files downloaded in pieces or linked from
// the active bundle into the staging folder, the folder placed under its build number, the
// ready marker written, the build taken off the bad list.
#include <map>

#include "bundle/bundle_updater.h"
#include "bundle/sha256.h"
#include "crash_operation.h"
#include "fake/fake_desktop.h"

namespace quor::crash {
namespace {

using Files = std::map<std::string, std::string>;

constexpr std::int64_t kNewBuild = 57;

Files buildFiles(std::int64_t build, const std::string& page) {
    return {{"index.html", "<h1>" + page + "</h1>"},
            {"app.js", "console.log('the same in every build');\n"},
            {"mac/latest.json", Json{{"build", build}}.dump()}};
}

Files newBuildFiles() {
    Files files = buildFiles(kNewBuild, "build 57, fetched");
    files["css/style.css"] = "body { margin: 0 }\n";
    files["mac/latest.json"] = Json{{"build", kNewBuild}, {"version", "2.0"}, {"shell", 0},
                                    {"manifest", "mac/manifest-57.json"}}.dump();
    return files;
}

void writeBuild(const fs::path& folder, const Files& files) {
    for (const auto& [path, bytes] : files) writeSetUpFile(folder / path, bytes);
}

fs::path bundlesFolder(const fs::path& root) { return root / "data" / "Corvane" / "Bundles"; }

// The built-in build 50, a downloaded build 55 that is active, and a build 57 that failed to
// start once: on the bad list, so the install of 57 replaces it and forgives it.
void setUpBundles(const fs::path& root) {
    writeBuild(root / "WebBundle", buildFiles(50, "built-in"));
    writeBuild(bundlesFolder(root) / "55", buildFiles(55, "build 55"));
    writeSetUpFile(bundlesFolder(root) / "55" / ".ready", "55\n");
    writeBuild(bundlesFolder(root) / "57", buildFiles(kNewBuild, "build 57 that failed"));
    writeSetUpFile(bundlesFolder(root) / "57" / ".ready", "57\n");
    writeSetUpFile(bundlesFolder(root) / "bad.json", "[57]");
}

void runInstall(const fs::path& root, CrashMarks& marks) {
    const Files files = newBuildFiles();
    Json manifest = Json{{"build", kNewBuild}, {"files", Json::array()}};
    for (const auto& [path, bytes] : files) manifest["files"].push_back({{"path", path}, {"sha256", sha256Hex(bytes)}});
    std::map<std::string, std::string> server = files;
    server["mac/manifest-57.json"] = manifest.dump();

    marks.initial(Json{{"builds", {{"50", buildFiles(50, "built-in")}, {"55", buildFiles(55, "build 55")},
                                   {"57", files}}},
                       {"active", 55}});
    fake::FakeDesktop desktop(root);
    BundleUpdater::resetSharedForTesting();
    auto updater = BundleUpdater::shared(desktop);
    const int n = marks.request(Json{{"cmd", "install"}, {"build", kNewBuild}});
    updater->checkForUpdate([&marks, n](BundleUpdater::Outcome outcome) {
        marks.reply(n, Json{{"ok", outcome.kind == BundleUpdater::Outcome::Kind::ready},
                            {"build", outcome.build},
                            {"reason", outcome.reason}});
    });
    const std::string base = desktop.updates.serverBase;
    desktop.answerAllHttp([&](const HttpRequest& request) {
        auto it = server.find(request.url.substr(base.size() + 1));
        if (it == server.end()) return HttpResult{false, 404, true, "not found"};
        return HttpResult{false, 200, true, it->second};
    });
    desktop.runUntilIdle();
    BundleUpdater::resetSharedForTesting();
}

// A new host: the bundle store chooses the active bundle and prunes the folder.
Json recoverBundles(const fs::path& root) {
    fake::FakeDesktop desktop(root);
    BundleUpdater::resetSharedForTesting();
    auto updater = BundleUpdater::shared(desktop);
    Json answer{{"activeBuild", updater->activeBuild()}, {"activeRoot", updater->activeRoot().string()}};
    BundleUpdater::resetSharedForTesting();
    return answer;
}

}  // namespace

std::vector<CrashOperation> bundleOperations() {
    return {{"bundle", "a bundle install: staging, verifying, placing, the ready marker, the bad list",
             setUpBundles, runInstall, recoverBundles}};
}

}  // namespace quor::crash
