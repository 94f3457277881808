// The update check: fetch the feed, read it, and decide between "up to date", "ready",
// "needs a newer host" and an install.
#include <cctype>

#include "bundle/build_number.h"
#include "bundle/bundle_updater.h"
#include "bundle/update_signature.h"
#include "store/fetch_target.h"

namespace quor {
namespace {

constexpr const char* kFeedPath = "mac/latest.json";

// Only a web address is offered as the place to download a newer host: the user's default
// handler opens it, and a feed must not make it open a local file or another program's
// scheme.
std::optional<std::string> downloadAddress(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    auto parts = parseUrl(text);
    if (!parts || parts->host.empty()) return std::nullopt;
    std::string scheme = parts->scheme;
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    return text;
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// ASCII only, whatever the locale: every other byte of a UTF-8 name is percent-encoded.
bool isUnreservedInPath(unsigned char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<BundleUpdater::Latest> BundleUpdater::parseLatest(std::string_view body) {
    Json doc = Json::parse(body, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    Latest latest;
    latest.build = jsonBuildNumber(member(doc, "build"));
    latest.shell = jsonBuildNumber(member(doc, "shell"));
    if (auto v = member(doc, "version"); v && v->is_string()) latest.version = v->get<std::string>();
    if (auto v = member(doc, "url")) latest.url = downloadAddress(*v);
    if (auto v = member(doc, "manifest"); v && v->is_string()) latest.manifest = v->get<std::string>();
    return latest;
}

std::string BundleUpdater::updateAddress(std::string_view relativePath) const {
    std::string address = updates_.serverBase;
    while (!address.empty() && address.back() == '/') address.pop_back();
    while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
    address += '/';
    // A file named "a b#1.css" is that file, not "a b" with a fragment.
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : relativePath) {
        if (isUnreservedInPath(c)) {
            address += static_cast<char>(c);
        } else {
            address += '%';
            address += hex[c >> 4];
            address += hex[c & 15];
        }
    }
    return address;
}

void BundleUpdater::fetchSigned(const std::string& relativePath,
                                std::function<void(std::optional<std::string>)> completion) {
    const std::string key = updates_.publicKey;
    if (key.empty()) {
        fetch(updateAddress(relativePath), std::move(completion));
        return;
    }
    std::weak_ptr<BundleUpdater> weak = weak_from_this();
    fetch(updateAddress(relativePath), [weak, key, relativePath,
                                        completion = std::move(completion)](std::optional<std::string> body) {
        auto self = weak.lock();
        if (!self || !body) {
            completion(std::nullopt);
            return;
        }
        const std::string signaturePath = relativePath + std::string(kSignatureSuffix);
        self->fetch(self->updateAddress(signaturePath),
                    [key, body = std::move(*body), completion](std::optional<std::string> signature) mutable {
                        if (!signature || !verifyUpdateSignature(key, body, *signature)) {
                            completion(std::nullopt);
                            return;
                        }
                        completion(std::move(body));
                    });
    });
}

void BundleUpdater::checkForUpdate(OutcomeHandler completion) {
    // Every outcome reaches the caller through the main queue, so never inside this call.
    Desktop& desktop = desktop_;
    OutcomeHandler deliver = [&desktop, completion = std::move(completion)](Outcome outcome) {
        desktop.post([completion, outcome = std::move(outcome)] { completion(outcome); });
    };
    if (busy.load()) {
        deliver(Outcome::busy());
        return;
    }
    std::weak_ptr<BundleUpdater> weak = weak_from_this();
    fetchSigned(kFeedPath, [weak, deliver](std::optional<std::string> body) {
        if (auto self = weak.lock()) self->judgeFeed(std::move(body), deliver);
    });
}

// On the network thread that fetched the feed.
void BundleUpdater::judgeFeed(std::optional<std::string> body, OutcomeHandler deliver) {
    auto latest = body ? parseLatest(*body) : std::nullopt;
    if (!latest) {
        deliver(Outcome::failed("no latest.json"));
        return;
    }
    std::int64_t active = 0;
    std::optional<std::int64_t> ready;
    {
        std::lock_guard switching(switchMutex_);
        active = activeBuild();
        ready = newestReadyBuild();
    }
    const std::int64_t available = latest->build;
    if (ready && *ready > active && *ready >= available) {
        deliver(Outcome::ready(*ready));
    } else if (active >= available) {
        deliver(Outcome::upToDate(active));
    } else if (shellBuild_ >= latest->shell && !latest->manifest.empty()) {
        installLatest(std::move(*latest), deliver);
    } else {
        deliver(Outcome::needsShell(std::move(*latest)));
    }
}

}  // namespace quor
