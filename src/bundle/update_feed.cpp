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
// The newest signed feed this user's hosts have accepted, as {"issued": seconds, "build": n}:
// an older one is a replay, whatever its signature says.
constexpr const char* kNewestFeedKey = "CVUpdateNewestFeed";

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
    if (auto v = member(doc, "issued")) latest.issued = wholeJsonNumber(*v);
    if (auto v = member(doc, "expires")) latest.expires = wholeJsonNumber(*v);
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

void BundleUpdater::fetchSigned(const std::string& relativePath, std::function<void(Fetched)> completion,
                                double deadlineSeconds) {
    const std::string key = updates_.publicKey;
    if (key.empty()) {
        fetch(updateAddress(relativePath), std::move(completion), deadlineSeconds);
        return;
    }
    std::weak_ptr<BundleUpdater> weak = weak_from_this();
    fetch(
        updateAddress(relativePath),
        [weak, key, relativePath, deadlineSeconds, completion = std::move(completion)](Fetched document) {
            auto self = weak.lock();
            if (!self || !document.body) {
                completion(std::move(document));
                return;
            }
            const std::string signaturePath = relativePath + std::string(kSignatureSuffix);
            self->fetch(
                self->updateAddress(signaturePath),
                [key, body = std::move(*document.body), completion](Fetched signature) mutable {
                    if (!signature.body) {
                        completion({std::nullopt, "signature: " + signature.problem});
                    } else if (!verifyUpdateSignature(key, body, *signature.body)) {
                        completion({std::nullopt, "signature does not verify"});
                    } else {
                        completion({std::move(body), {}});
                    }
                },
                deadlineSeconds);
        },
        deadlineSeconds);
}

std::optional<std::string> BundleUpdater::staleFeed(const Latest& latest) {
    if (!latest.issued || !latest.expires) return "signed feed without issue and expiry times";
    if (desktop_.now() > static_cast<double>(*latest.expires)) return "signed feed expired";
    std::lock_guard lock(feedMutex_);
    const auto stored = desktop_.defaults().get(kNewestFeedKey);
    const std::string* text = stored ? std::get_if<std::string>(&*stored) : nullptr;
    if (Json newest = Json::parse(text ? *text : "", nullptr, false); newest.is_object()) {
        auto issued = member(newest, "issued");
        auto build = member(newest, "build");
        const std::int64_t newestIssued = issued ? wholeJsonNumber(*issued).value_or(0) : 0;
        const std::int64_t newestBuild = build ? wholeJsonNumber(*build).value_or(0) : 0;
        // Issue time first; of two feeds issued in the same second, the one of the lower
        // build is the older.
        if (std::pair(*latest.issued, latest.build) < std::pair(newestIssued, newestBuild))
            return "signed feed older than one accepted before (issued " + std::to_string(newestIssued) + ", build " +
                   std::to_string(newestBuild) + ")";
    }
    desktop_.defaults().set(kNewestFeedKey, Json{{"issued", *latest.issued}, {"build", latest.build}}.dump());
    return std::nullopt;
}

void BundleUpdater::journalFailure(const Outcome& outcome) {
    std::string message = "Update check failed: " + outcome.reason;
    if (!outcome.detail.empty()) message += " (" + outcome.detail + ")";
    std::vector<std::pair<std::string, std::string>> fields{{"QUOR_REASON", outcome.reason},
                                                            {"QUOR_DETAIL", outcome.detail},
                                                            {"QUOR_SERVER", updates_.serverBase}};
    if (outcome.attemptedBuild != 0) {
        message += ", build " + std::to_string(outcome.attemptedBuild);
        fields.emplace_back("QUOR_BUILD", std::to_string(outcome.attemptedBuild));
    }
    message += ", server " + updates_.serverBase;
    desktop_.writeJournal(message, fields);
}

void BundleUpdater::checkForUpdate(OutcomeHandler completion) {
    // Every outcome reaches the caller through the main queue, so never inside this call. A
    // failure leaves its one line in the journal on the way, with what the user never sees.
    std::weak_ptr<BundleUpdater> weak = weak_from_this();
    Desktop& desktop = desktop_;
    OutcomeHandler deliver = [weak, &desktop, completion = std::move(completion)](Outcome outcome) {
        if (auto self = weak.lock(); self && outcome.kind == Outcome::Kind::failed) self->journalFailure(outcome);
        desktop.post([completion, outcome = std::move(outcome)] { completion(outcome); });
    };
    if (!updatesEnabled_) {
        deliver(Outcome::failed("no latest.json", "updates are off while a bundle folder is served"));
        return;
    }
    if (busy.load()) {
        deliver(Outcome::busy());
        return;
    }
    fetchSigned(kFeedPath, [weak, deliver](Fetched fetched) {
        if (auto self = weak.lock()) self->judgeFeed(std::move(fetched), deliver);
    });
}

// On the network thread that fetched the feed.
void BundleUpdater::judgeFeed(Fetched fetched, OutcomeHandler deliver) {
    auto latest = fetched.body ? parseLatest(*fetched.body) : std::nullopt;
    if (!latest) {
        deliver(Outcome::failed("no latest.json", fetched.body ? "not a JSON object" : fetched.problem));
        return;
    }
    // A signature proves who wrote a feed, not when: without this, a server could answer
    // every check with an old signed feed forever, or offer a build older than the current.
    if (!updates_.publicKey.empty()) {
        if (auto stale = staleFeed(*latest)) {
            deliver(Outcome::failed("no latest.json", *stale, latest->build));
            return;
        }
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
