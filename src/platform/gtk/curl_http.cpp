#include "platform/gtk/curl_http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quor::gtk {
namespace {

// The scheme, host and port (the scheme's default when none is written) of a URL, as libcurl
// reads it; empty parts when the URL does not parse.
struct UrlOrigin {
    std::string scheme, host, port;
};

UrlOrigin parseOrigin(const char* url) {
    UrlOrigin origin;
    CURLU* parsed = curl_url();
    if (parsed && url && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        const auto take = [&](CURLUPart part, unsigned flags, std::string& into) {
            char* text = nullptr;
            if (curl_url_get(parsed, part, &text, flags) == CURLUE_OK && text) into = text;
            curl_free(text);
        };
        take(CURLUPART_SCHEME, 0, origin.scheme);
        take(CURLUPART_HOST, 0, origin.host);
        take(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

// "scheme://host:port" of a URL, the key under which a handle's open connection can be reused;
// empty when the URL does not parse.
std::string originOf(const char* url) {
    const UrlOrigin origin = parseOrigin(url);
    if (origin.scheme.empty() || origin.host.empty()) return {};
    return origin.scheme + "://" + origin.host + ":" + origin.port;
}

// Easy handles kept between transfers, so that the next transfer to the same server finds the
// connection the last one left open. libcurl can share a connection cache between handles, but
// not between handles running on different threads at once (a known libcurl bug, still open),
// and every transfer here has a thread of its own. A handle, though, keeps its own connections
// and may move between threads as long as one thread uses it at a time: so each transfer takes
// a whole handle out of this pool and puts it back when done. The DNS cache and the TLS session
// cache, which libcurl does share safely across threads, are shared by all handles, so even a
// handle new to a server resumes the TLS session another one made.
class HandlePool {
public:
    // Never destroyed: detached transfers may still be running while the process exits.
    static HandlePool& instance() {
        static auto* pool = new HandlePool;
        return *pool;
    }

    // A handle with default options, preferably one last used with origin; null when libcurl
    // cannot make one.
    CURL* take(const std::string& origin) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                                       [&](const Idle& idle) { return idle.origin == origin; });
                // Otherwise the most recently used: its connections are the least likely stale.
                auto chosen = it != idle_.rend() ? std::prev(it.base()) : std::prev(idle_.end());
                CURL* curl = chosen->curl;
                idle_.erase(chosen);
                return curl;
            }
        }
        CURL* curl = curl_easy_init();
        if (curl && share_) curl_easy_setopt(curl, CURLOPT_SHARE, share_);
        return curl;
    }

    // Takes back a handle after its transfer; origin is where its connection now goes.
    void give(CURL* curl, std::string origin) {
        // Clears every option of the last transfer but keeps open connections and the share.
        curl_easy_reset(curl);
        CURL* surplus = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() >= kMaxIdle) {
                surplus = idle_.front().curl;
                idle_.erase(idle_.begin());
            }
            idle_.push_back({curl, std::move(origin)});
        }
        if (surplus) curl_easy_cleanup(surplus);
    }

private:
    struct Idle {
        CURL* curl;
        std::string origin;
    };
    static constexpr size_t kMaxIdle = 4;

    HandlePool() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShared);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShared);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }

    // One lock per kind of shared data, as libcurl asks: a name lookup need not wait while a
    // TLS session is stored.
    std::mutex& lockFor(curl_lock_data data) {
        auto index = static_cast<size_t>(data);
        return shareLocks_[index < shareLocks_.size() ? index : 0];
    }
    static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<HandlePool*>(self)->lockFor(data).lock();
    }
    static void unlockShared(CURL*, curl_lock_data data, void* self) {
        static_cast<HandlePool*>(self)->lockFor(data).unlock();
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
    std::mutex mutex_;
    std::vector<Idle> idle_;  // most recently used last
};

// Where the body goes: collected, or handed to the request's sink piece by piece.
struct BodyReceiver {
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::string body;
};

size_t receiveBody(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<BodyReceiver*>(user);
    const size_t length = size * count;
    // No exception may unwind through libcurl; one counts as a refusal.
    try {
        if (!receiver->sink) {
            receiver->body.append(data, length);
            return length;
        }
        if ((*receiver->sink)(std::string_view(data, length))) return length;
    } catch (...) {
    }
    return CURL_WRITEFUNC_ERROR;  // libcurl ends the transfer with CURLE_WRITE_ERROR
}

void setTimeouts(CURL* curl, const HttpRequest& request) {
    if (!request.timeoutIsSilence) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutSeconds * 1000));
        return;
    }
    // No cap on the whole transfer: a large file on a slow but steady link must arrive. The
    // connection (TLS handshake included) gets the time-out; after that the transfer fails once
    // less than one byte a second has come for that long. libcurl measures the speed over its
    // last five seconds, so a stall mid-transfer is noticed up to five seconds late.
    const long ms = std::max(1L, static_cast<long>(std::lround(request.timeoutSeconds * 1000)));
    const long seconds = std::max(1L, static_cast<long>(std::ceil(request.timeoutSeconds)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
}

// Transfers in flight, so the end of the program can stop them and wait for their threads
// instead of leaving completions to run into objects that are gone.
struct InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    std::atomic<bool> stopping{false};

    static InFlight& instance() {
        static auto* inFlight = new InFlight;  // never destroyed, like the pool
        return *inFlight;
    }
};

int abortWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return InFlight::instance().stopping.load() ? 1 : 0;
}

}  // namespace

CurlHttpClient::CurlHttpClient() { HandlePool::instance(); }

void CurlHttpClient::shutdown() {
    InFlight& inFlight = InFlight::instance();
    inFlight.stopping = true;
    std::unique_lock lock(inFlight.mutex);
    // libcurl asks the progress callback about once a second at the least, so every transfer
    // ends well within this; a completion stuck in its own work is not waited for forever.
    inFlight.idle.wait_for(lock, std::chrono::seconds(3), [&] { return inFlight.running == 0; });
}

namespace {

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The method (and body) of one hop. POST is libcurl's own POST, not a custom method: only then
// does a 301, 302 or 303 after it continue as a GET without the body, as browsers do (a custom
// "POST" would be sent again to the new address). 307 and 308 keep the method and the body.
void setMethod(CURL* curl, const std::string& method, const std::string& body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        return;
    }
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
}

curl_slist* headerList(const HttpRequest& request, bool keepCredentials) {
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        // Credentials the page meant for one host do not travel with a redirect to another,
        // as libcurl itself does when it follows.
        if (!keepCredentials && (strcasecmp(name.c_str(), "Authorization") == 0 ||
                                 strcasecmp(name.c_str(), "Cookie") == 0))
            continue;
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    if (request.ignoreLocalCache) {
        // libcurl keeps no cache of its own; ask caches on the way not to answer either.
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    return headers;
}

// Redirects past this many end the transfer, as browsers do.
constexpr int kMaxRedirects = 10;

}  // namespace

HttpResult CurlHttpClient::perform(const HttpRequest& request) {
    HttpResult result;
    HandlePool& pool = HandlePool::instance();
    CURL* curl = pool.take(originOf(request.url.c_str()));
    if (!curl) {
        result.transportError = true;
        return result;
    }
    // A request made over https never continues in the clear: a redirect may not downgrade
    // what the caller chose (the update server, the page's proxied calls).
    const bool secure = request.url.compare(0, 8, "https://") == 0 || request.url.compare(0, 8, "HTTPS://") == 0;
    // With a redirect check the hops are followed here, one by one, so that nothing is sent to
    // a hop before it is allowed; otherwise libcurl follows them itself.
    const bool checkHops = static_cast<bool>(request.allowRedirect);

    // One in-memory cookie jar for every transfer of the process, like a shared URL loader's
    // cookie store: the empty file name turns libcurl's cookie engine on without reading a file.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    setTimeouts(curl, request);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, checkHops ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (const char* ca = std::getenv("QUOR_CA_BUNDLE"); ca && *ca)
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receiveBody);

    const std::string firstHost = checkHops ? parseOrigin(request.url.c_str()).host : std::string();
    std::string url = request.url;
    std::string method = request.method;
    std::string body = request.body;
    std::string reachedOrigin;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::lround(request.timeoutSeconds * 1000));
    for (int hop = 0;; ++hop) {
        BodyReceiver receiver;
        // With checked hops a hop's body is collected, since only its end tells whether it
        // was a redirect's (dropped) or the answer's (then handed to the sink whole).
        if (request.bodySink && !checkHops) receiver.sink = &request.bodySink;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        setMethod(curl, method, body);
        curl_slist* headers = headerList(request, !checkHops || parseOrigin(url.c_str()).host == firstHost);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (hop > 0 && !request.timeoutIsSilence) {
            // The time-out covers the whole request, its redirects included.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left.count())));
        }
        CURLcode code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        if (code != CURLE_OK) {
            result.transportError = true;
            reachedOrigin.clear();
            break;
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        reachedOrigin = originOf(effective);
        if (checkHops && isRedirectStatus(status) && next) {
            const std::string target = next;
            const bool downgrade = secure && target.compare(0, 8, "https://") != 0;
            if (downgrade || !request.allowRedirect(target)) {
                result.redirectRefused = true;
                break;
            }
            if (hop + 1 > kMaxRedirects) {
                result.transportError = true;
                break;
            }
            if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.clear();
            }
            url = target;
            continue;
        }
        result.status = status;
        result.hasBody = true;
        if (request.bodySink && checkHops) {
            if (!receiver.body.empty() && !request.bodySink(receiver.body)) {
                result = HttpResult{};
                result.transportError = true;
            }
        } else {
            result.body = std::move(receiver.body);
        }
        break;
    }
    pool.give(curl, std::move(reachedOrigin));
    return result;
}

void CurlHttpClient::request(const HttpRequest& request,
                             std::function<void(HttpResult)> completion) {
    InFlight& inFlight = InFlight::instance();
    {
        std::lock_guard lock(inFlight.mutex);
        if (inFlight.stopping) return;  // the program is ending: nobody is left to answer
        ++inFlight.running;
    }
    std::thread([request, completion = std::move(completion), &inFlight] {
        completion(perform(request));
        std::lock_guard lock(inFlight.mutex);
        if (--inFlight.running == 0) inFlight.idle.notify_all();
    }).detach();
}

}  // namespace quor::gtk
