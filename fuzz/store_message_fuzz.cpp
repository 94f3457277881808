// The store's message dispatch: a message body (JSON text) posted to "cvStore" on the fake
// seam, with real files in a private folder. Every message the host answers by itself gets
// exactly one reply object carrying "ok".
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake/fake_desktop.h"
#include "store/store_bridge.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    // Memory-backed when it can be: every put flushes its journal record.
    static const fs::path root = [] {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "quor-fuzz-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return root;
}

struct Host {
    quor::fake::FakeDesktop desktop{scratch()};
    std::shared_ptr<quor::StoreBridge> bridge = std::make_shared<quor::StoreBridge>(desktop);
    ~Host() { bridge->close(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One host serves many messages, as the real one does; it is started afresh now and then so
    // that start-up (replay, leftovers) is exercised too and the folders stay small.
    static std::unique_ptr<Host> host;
    static long runs = 0;
    if (!host || ++runs % 5000 == 0) {
        host.reset();
        std::error_code ec;
        fs::remove_all(scratch() / "data", ec);
        host = std::make_unique<Host>();
    }
    quor::Json body = quor::Json::parse(reinterpret_cast<const char*>(data),
                                        reinterpret_cast<const char*>(data) + size, nullptr, false);
    if (body.is_discarded()) return -1;  // not a message the page could post

    int replies = 0;
    bool wellFormed = true;
    host->bridge->didReceiveScriptMessage(quor::ScriptMessage{"cvStore", body}, [&](const quor::Json& reply) {
        ++replies;
        wellFormed = wellFormed && reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean();
    });
    host->desktop.runUntilIdle();
    // "http" waits for the network and "vellPick" for the chooser; neither comes on the fake.
    const bool waits = body.is_object() && (body.value("cmd", quor::Json()) == "http" ||
                                            body.value("cmd", quor::Json()) == "vellPick");
    if (!wellFormed || replies > 1 || (!waits && replies != 1)) std::abort();
    // A waiting command's reply would arrive later; answering it now keeps it from reaching a
    // later run's counters.
    while (!host->desktop.pendingHttp.empty()) host->desktop.answerHttp(quor::HttpResult{true, 0, false, ""});
    while (!host->desktop.folderPanels.empty()) host->desktop.answerFolderPanel(std::nullopt);
    host->desktop.runUntilIdle();
    return 0;
}
