// Set-up shared by the store bridge tests: a launched host, and one call that posts to
// "cvStore", runs everything and returns the single reply.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "fixture.h"

namespace quor::testing {

inline Json failureReply(const char* code) { return Json{{"ok", false}, {"error", code}}; }
inline Json okReply() { return Json{{"ok", true}}; }

class StoreTest : public CoreTest {
protected:
    StoreTest() { launch(); }

    // Posts body, runs the main thread and the queue until idle; the one reply it produced.
    Json ask(const Json& body) {
        const auto before = page().replies.size();
        page().postWithReply("cvStore", body);
        desktop.runUntilIdle();
        EXPECT_EQ(page().replies.size(), before + 1) << "replies to " << body.dump();
        return page().replies.size() == before + 1 ? page().replies.back() : Json();
    }

    fs::path defaultLibrary() const { return root / "data" / "Corvane"; }
    fs::path storeFolder() const { return defaultLibrary() / "Store"; }
    fs::path projects() const { return defaultLibrary() / "Projects"; }
    fs::path backups() const { return defaultLibrary() / "Backups"; }

    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace quor::testing
