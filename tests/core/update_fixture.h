// An update server for core tests: documents by relative path, answered through the fake's
// HTTP, with helpers that publish a bundle build the way the publisher does.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bundle/sha256.h"
#include "bundle/update_signature.h"
#include "publish/update_signing.h"
#include "fixture.h"

namespace quor {

inline void PrintTo(const BundleUpdater::Outcome& o, std::ostream* os) {
    static const char* kinds[] = {"upToDate", "ready", "needsShell", "failed", "busy"};
    *os << kinds[static_cast<int>(o.kind)] << "(" << o.build << (o.reason.empty() ? "" : " " + o.reason)
        << (o.kind == BundleUpdater::Outcome::Kind::needsShell ? " latest " + std::to_string(o.latest.build) : "")
        << ")";
}

}  // namespace quor

namespace quor::testing {

class UpdateTest : public CoreTest {
protected:
    using Outcome = BundleUpdater::Outcome;
    using Files = std::map<std::string, std::string>;

    static constexpr const char* kBase = "https://updates.test";

    // Every document the server has, by path relative to the base.
    std::map<std::string, std::string> server;
    // The relative paths asked for, in order.
    std::vector<std::string> requested;
    std::optional<UpdateKeyPair> key;

    // Answers every pending request and the ones they lead to; unknown paths get 404.
    void serve() {
        desktop.answerAllHttp([this](const HttpRequest& request) {
            std::string path = request.url.substr(std::string(kBase).size() + 1);
            requested.push_back(path);
            auto it = server.find(path);
            if (it == server.end()) return HttpResult{false, 404, true, "not found"};
            return HttpResult{false, 200, true, it->second};
        });
    }

    // A feed and a manifest for build listing files, and the files themselves at the root.
    // As with the publisher, the feed is also the bundle's own "mac/latest.json".
    // With a key, the feed is stamped as the publisher stamps it: issued now, valid for a week.
    void publish(std::int64_t build, Files files, std::int64_t shell = 0) {
        const std::string manifestPath = "mac/manifest-" + std::to_string(build) + ".json";
        Json feedDocument = {{"build", build}, {"version", "2.0"}, {"shell", shell}, {"manifest", manifestPath}};
        if (key) {
            const auto issued = static_cast<std::int64_t>(desktop.now());
            feedDocument["issued"] = issued;
            feedDocument["expires"] = issued + 7 * 86400;
        }
        const std::string feed = feedDocument.dump();
        files["mac/latest.json"] = feed;
        Json list = Json::array();
        for (const auto& [path, bytes] : files) {
            list.push_back({{"path", path}, {"sha256", sha256Hex(bytes)}});
            server[path] = bytes;
        }
        putDocument(manifestPath, Json{{"build", build}, {"files", list}}.dump());
        putDocument("mac/latest.json", feed);
    }

    // With a key, signed the way the publisher signs.
    void putDocument(const std::string& path, const std::string& text) {
        server[path] = text;
        if (key) server[path + ".sig"] = *signUpdateDocument(key->privateKeyPem, text);
    }

    // Runs one check to its outcome.
    std::optional<Outcome> check() {
        std::optional<Outcome> outcome;
        updater()->checkForUpdate([&](Outcome o) { outcome = o; });
        serve();
        desktop.runUntilIdle();
        return outcome;
    }
};

}  // namespace quor::testing
