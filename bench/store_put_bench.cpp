// The store's "put" of 1 KB values, message in to reply out, against the least a durable
// replacement of a file can do: write a temporary file, fsync it, rename it over the target.
// Both run in the same folder, interleaved round by round; the ratio is what matters.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "median.h"
#include "common/json_file_defaults.h"
#include "platform/desktop.h"
#include "store/key_value_store.h"
#include "store/store_bridge.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

// Runs the queue and the main thread inline, so a put is measured from the message to its
// reply; everything else the store never uses does nothing.
class InlineDesktop final : public Desktop {
public:
    explicit InlineDesktop(fs::path root) : root_(std::move(root)), defaults_(root_ / "defaults.json") {}

    class InlineQueue final : public SerialQueue {
    public:
        void submit(std::function<void()> task) override { task(); }
    };

    void post(std::function<void()> fn) override { fn(); }
    std::unique_ptr<SerialQueue> makeSerialQueue(const std::string&) override {
        return std::make_unique<InlineQueue>();
    }
    fs::path applicationSupportFolder() const override { return root_; }
    UserDefaults& defaults() override { return defaults_; }
    double now() const override { return 1700000000; }

    int run(ApplicationDelegate&) override { return 0; }
    void replyToApplicationShouldTerminate(bool) override {}
    TimerId postAfter(double, std::function<void()>) override { return 0; }
    TimerId repeatEvery(double, std::function<void()>) override { return 0; }
    void cancelTimer(TimerId) override {}
    fs::path builtInBundleFolder() const override { return root_; }
    std::optional<std::string> hostBuildString() const override { return std::nullopt; }
    UpdateSettings updateSettings() const override { return {}; }
    void httpRequest(const HttpRequest&, std::function<void(HttpResult)>) override {}
    std::unique_ptr<WebView> createWebView(WebViewConfiguration) override { return nullptr; }
    std::unique_ptr<Window> createWindow(const WindowOptions&) override { return nullptr; }
    void activate() override {}
    void setMainMenu(std::vector<Menu>, MenuTarget&) override {}
    bool currentEventIsKeyDown() const override { return false; }
    void sendNotification(const Notification&) override {}
    void openUrl(const std::string&) override {}
    void revealInFileManager(const fs::path&) override {}
    void chooseFolder(const FolderPanelOptions&, std::function<void(std::optional<fs::path>)>) override {}
    void runAlert(const AlertOptions&, std::function<void(int)>) override {}
    void chooseFiles(const OpenPanelOptions&, std::function<void(std::optional<std::vector<fs::path>>)>) override {}
    void chooseSaveLocation(const SavePanelOptions&, std::function<void(std::optional<fs::path>)>) override {}
    bool isDarkAppearance() const override { return false; }
    void observeAppearance(std::function<void()>) override {}
    void setApplicationIcon(const std::string&) override {}
    std::unique_ptr<LoopbackListener> listenOnLoopback(LoopbackHandler) override { return nullptr; }

private:
    fs::path root_;
    JsonFileDefaults defaults_;
};

bool bareReplace(const fs::path& target, const std::string& bytes, bool syncFolder) {
    const std::string temporary = target.string() + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (ok && syncFolder) {
        int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const int perRound = argc > 2 ? std::atoi(argv[2]) : 100;
    constexpr int kKeys = 16;

    std::string pattern = (fs::temp_directory_path() / "quor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    InlineDesktop desktop(root);
    auto bridge = std::make_shared<StoreBridge>(desktop);
    const fs::path store = storeFolder(desktop);
    const fs::path bare = root / "Bare";
    fs::create_directories(store);
    fs::create_directories(bare);

    const std::string value(1024, 'v');
    std::vector<std::string> keys;
    for (int k = 0; k < kKeys; ++k) keys.push_back("draft:scene:" + std::to_string(k));

    int failures = 0;
    auto timePerOp = [&](auto&& one) {
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) one(i);
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound;
    };
    auto put = [&](int i) {
        Json body = {{"cmd", "put"}, {"key", keys[i % kKeys]}, {"value", value}};
        bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", std::move(body)}, [&](const Json& reply) {
            if (reply != Json{{"ok", true}}) ++failures;
        });
    };
    auto bareWrite = [&](bool syncFolder) {
        return [&, syncFolder](int i) {
            if (!bareReplace(bare / storeFileName(keys[i % kKeys]), value, syncFolder)) ++failures;
        };
    };

    timePerOp(put);  // warm-up: folders, page cache, first file creations
    timePerOp(bareWrite(false));
    std::vector<double> core, plain, plainSynced;
    for (int r = 0; r < rounds; ++r) {
        core.push_back(timePerOp(put));
        plain.push_back(timePerOp(bareWrite(false)));
        plainSynced.push_back(timePerOp(bareWrite(true)));
    }

    std::printf("store put, 1 KB values: %d rounds x %d operations, medians per operation\n",
                rounds, perRound);
    std::printf("  core \"put\" (message to reply)          %9.1f us\n", median(core));
    std::printf("  bare write, fsync, rename               %9.1f us\n", median(plain));
    std::printf("  bare write, fsync, rename, fsync folder %9.1f us\n", median(plainSynced));
    std::printf("ratio core / bare write-fsync-rename:              %.2f (target <= 1.20)\n",
                median(core) / median(plain));
    std::printf("ratio core / bare write-fsync-rename-fsync-folder: %.2f\n",
                median(core) / median(plainSynced));
    if (failures) std::printf("FAILED operations: %d\n", failures);

    bridge.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures ? 1 : 0;
}
