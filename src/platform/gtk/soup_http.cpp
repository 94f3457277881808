#include "platform/gtk/soup_http.h"

#include <libsoup/soup.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace quor::gtk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
using UriPtr = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// Sessions by the CA file they trust, "" standing for the system's. A running host only ever
// uses one; tests change QUOR_CA_BUNDLE between transfers. Sessions are never destroyed:
// detached transfers may still be running while the process exits.
class Sessions {
public:
    static Sessions& instance() {
        static auto* sessions = new Sessions;
        return *sessions;
    }

    // Null when the CA file cannot be read: then nothing can be trusted, and nothing is sent.
    SoupSession* trusting(const std::string& caFile) {
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(caFile);
        if (found == sessions_.end()) found = sessions_.emplace(caFile, make(caFile)).first;
        return found->second;
    }

private:
    // libsoup lets any thread send on a session, but only if the session is set up completely
    // before its first message; so everything is set here, under the lock.
    static SoupSession* make(const std::string& caFile) {
        GObjectPtr<GTlsDatabase> database;
        if (!caFile.empty()) {
            GError* error = nullptr;
            database = GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(caFile.c_str(), &error));
            g_clear_error(&error);
            if (!database) return nullptr;
        }
        // No time-out of libsoup's own: each transfer's watchdog applies the request's. Page
        // calls to one host may run side by side, as many as a browser would allow.
        SoupSession* session = soup_session_new_with_options("max-conns", 32, "max-conns-per-host", 6,
                                                              "timeout", 0u, nullptr);
        if (database) soup_session_set_tls_database(session, database.get());
        // Content decoding (gzip, deflate, brotli) is on by default. Cookies are not the
        // session's business: see CookieJar.
        return session;
    }

    std::mutex mutex_;
    std::map<std::string, SoupSession*> sessions_;
};

// One in-memory cookie jar for every transfer of the process, like a shared URL loader's cookie
// store. It is not attached to the sessions, because as a session feature it would replace a
// Cookie header the page set itself; the jar's cookies are added to the page's instead.
class CookieJar {
public:
    static CookieJar& instance() {
        static auto* jar = new CookieJar;  // never destroyed, like the sessions
        return *jar;
    }

    // The Cookie header for a request to uri: the page's own cookies, then the jar's.
    std::string header(GUri* uri, const std::string& pageCookies) {
        std::lock_guard lock(mutex_);
        char* stored = soup_cookie_jar_get_cookies(jar_, uri, TRUE);
        std::string value = pageCookies;
        if (stored && *stored) value += (value.empty() ? "" : "; ") + std::string(stored);
        g_free(stored);
        return value;
    }

    // Keeps the cookies a response sets; the request's address is its own first party.
    void keep(SoupMessage* message, GUri* uri) {
        GSList* cookies = soup_cookies_from_response(message);
        std::lock_guard lock(mutex_);
        for (GSList* cookie = cookies; cookie; cookie = cookie->next)
            soup_cookie_jar_add_cookie_full(jar_, static_cast<SoupCookie*>(cookie->data), uri, uri);
        g_slist_free(cookies);  // the jar took each cookie
    }

private:
    CookieJar() : jar_(soup_cookie_jar_new()) {}
    std::mutex mutex_;
    SoupCookieJar* jar_;
};

// Transfers in flight, so the end of the program can stop them and wait for their threads
// instead of leaving completions to run into objects that are gone.
struct InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // transfers started by request(), whose completions are still to return
    bool stopping = false;
    std::set<GCancellable*> cancellables;  // of every transfer being performed

    static InFlight& instance() {
        static auto* inFlight = new InFlight;  // never destroyed, like the sessions
        return *inFlight;
    }
};

std::chrono::milliseconds milliseconds(double seconds) {
    return std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(std::llround(seconds * 1000)));
}

// Cancels a transfer when its time is up, and when the program ends. With a whole-transfer
// time-out the deadline is fixed; with a silence time-out it moves on whenever something
// arrives, so connecting, the TLS handshake, waiting for the headers and every stall in the
// body each get the whole time-out, but never past the request's own deadline: a server that
// sends a byte just often enough is still cut off.
class Watchdog {
public:
    explicit Watchdog(const HttpRequest& request)
        : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
          timeout_(milliseconds(request.timeoutSeconds)),
          silence_(request.timeoutIsSilence),
          end_(request.deadlineSeconds > 0 ? Clock::now() + milliseconds(request.deadlineSeconds)
                                           : Clock::time_point::max()),
          deadline_(std::min(Clock::now() + timeout_, end_)) {
        InFlight& inFlight = InFlight::instance();
        {
            std::lock_guard lock(inFlight.mutex);
            inFlight.cancellables.insert(cancellable_.get());
            if (inFlight.stopping) g_cancellable_cancel(cancellable_.get());
        }
        try {
            thread_ = std::thread([this] { watch(); });
        } catch (const std::system_error&) {
            // No thread to keep the time: the transfer fails now rather than maybe never.
            g_cancellable_cancel(cancellable_.get());
        }
    }

    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        InFlight& inFlight = InFlight::instance();
        std::lock_guard lock(inFlight.mutex);
        inFlight.cancellables.erase(cancellable_.get());
    }

    GCancellable* cancellable() const { return cancellable_.get(); }

    // Something arrived.
    void heard() {
        if (!silence_) return;
        std::lock_guard lock(mutex_);
        deadline_ = std::min(Clock::now() + timeout_, end_);
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            const auto deadline = deadline_;
            if (wake_.wait_until(lock, deadline, [&] { return finished_ || deadline_ != deadline; })) continue;
            g_cancellable_cancel(cancellable_.get());
            return;
        }
    }

    GObjectPtr<GCancellable> cancellable_;
    const std::chrono::milliseconds timeout_;
    const bool silence_;
    const Clock::time_point end_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Clock::time_point deadline_;
    bool finished_ = false;
    std::thread thread_;
};

bool isRedirectStatus(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttpScheme(GUri* uri, bool secureOnly) {
    const std::string scheme = g_uri_get_scheme(uri);  // GUri keeps schemes in lower case
    return scheme == "https" || (!secureOnly && scheme == "http");
}

bool sameHost(GUri* a, GUri* b) {
    const char* hostA = g_uri_get_host(a);
    const char* hostB = g_uri_get_host(b);
    return hostA && hostB && g_ascii_strcasecmp(hostA, hostB) == 0;
}

std::string uriText(GUri* uri) {
    char* text = g_uri_to_string(uri);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The message of one hop. Credentials the page meant for one host do not travel with a
// redirect to another.
GObjectPtr<SoupMessage> makeMessage(const HttpRequest& request, const std::string& method,
                                    const std::string& body, GUri* uri, bool keepCredentials) {
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri(method.c_str(), uri));
    if (!message) return message;
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    std::string pageCookies;
    for (const auto& [name, value] : request.headers) {
        const bool isCookie = strcasecmp(name.c_str(), "Cookie") == 0;
        if (!keepCredentials && (isCookie || strcasecmp(name.c_str(), "Authorization") == 0)) continue;
        if (isCookie) {
            pageCookies += (pageCookies.empty() ? "" : "; ") + value;
            continue;
        }
        // libsoup drops a header whose value holds a line break, so none can smuggle another.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (const std::string cookies = CookieJar::instance().header(uri, pageCookies); !cookies.empty())
        soup_message_headers_append(headers, "Cookie", cookies.c_str());
    if (!request.decodeContent) {
        // Without the decoder no compressed encoding is offered, and one sent anyway stays as
        // it came: a body is then never larger in memory than on the wire.
        soup_message_disable_feature(message.get(), SOUP_TYPE_CONTENT_DECODER);
        soup_message_headers_replace(headers, "Accept-Encoding", "identity");
    }
    if (request.ignoreLocalCache) {
        // This session keeps no cache of its own; ask caches on the way not to answer either.
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        soup_message_headers_append(headers, "Pragma", "no-cache");
    }
    // A body that is empty is still sent, as a zero length, with the methods that carry one.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes);
        g_bytes_unref(bytes);
    }
    // Hops are followed here, one by one, so that each can be checked before anything is sent.
    // Any method may reuse an open connection, as in browsers: libsoup otherwise opens a new
    // one for every POST, a TLS handshake each time.
    soup_message_add_flags(message.get(),
                           static_cast<SoupMessageFlags>(SOUP_MESSAGE_NO_REDIRECT | SOUP_MESSAGE_IDEMPOTENT));
    return message;
}

// Reads a response's body to its end into the request's sink, or into the result. False when
// reading fails, is cancelled or the sink refuses.
bool readBody(GInputStream* stream, const HttpRequest& request, Watchdog& watchdog, std::string& body) {
    char buffer[64 * 1024];
    for (;;) {
        GError* error = nullptr;
        const gssize length = g_input_stream_read(stream, buffer, sizeof buffer, watchdog.cancellable(), &error);
        if (length < 0) {
            g_clear_error(&error);
            return false;
        }
        if (length == 0) return true;
        watchdog.heard();
        if (!request.bodySink) {
            body.append(buffer, static_cast<size_t>(length));
            continue;
        }
        bool more = false;
        try {  // an exception from the sink counts as a refusal
            more = request.bodySink(std::string_view(buffer, static_cast<size_t>(length)));
        } catch (...) {
        }
        if (!more) return false;
    }
}

void closeStream(GInputStream* stream) {
    g_input_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

// Redirects past this many end the transfer, as browsers do.
constexpr int kMaxRedirects = 10;

HttpResult transportError() {
    HttpResult result;
    result.transportError = true;
    return result;
}

}  // namespace

HttpResult SoupHttpClient::perform(const HttpRequest& request) {
    const char* caFile = std::getenv("QUOR_CA_BUNDLE");
    SoupSession* session = Sessions::instance().trusting(caFile ? caFile : "");
    GError* error = nullptr;
    const UriPtr first(g_uri_parse(request.url.c_str(), kUriFlags, &error), g_uri_unref);
    g_clear_error(&error);
    if (!session || !first || !isHttpScheme(first.get(), false) || !g_uri_get_host(first.get()) ||
        !*g_uri_get_host(first.get()))
        return transportError();
    // A request made over https never continues in the clear: a redirect may not downgrade
    // what the caller chose (the update server, the page's proxied calls).
    const bool secure = isHttpScheme(first.get(), true);

    Watchdog watchdog(request);
    UriPtr uri(g_uri_ref(first.get()), g_uri_unref);
    std::string method = request.method;
    std::string body = request.body;
    for (int hop = 0;; ++hop) {
        auto message = makeMessage(request, method, body, uri.get(), sameHost(uri.get(), first.get()));
        if (!message) return transportError();
        GInputStream* stream = soup_session_send(session, message.get(), watchdog.cancellable(), &error);
        if (!stream) {
            g_clear_error(&error);
            return transportError();
        }
        watchdog.heard();
        CookieJar::instance().keep(message.get(), uri.get());
        const unsigned status = soup_message_get_status(message.get());
        const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
        if (isRedirectStatus(status) && location) {
            closeStream(stream);
            GUri* next = g_uri_parse_relative(uri.get(), location, kUriFlags, &error);
            g_clear_error(&error);
            if (!next) return transportError();
            uri.reset(next);
            if (request.allowRedirect) {
                if ((secure && !isHttpScheme(next, true)) || !request.allowRedirect(uriText(next))) {
                    HttpResult refused;
                    refused.redirectRefused = true;
                    return refused;
                }
            }
            if (!isHttpScheme(next, secure) || hop + 1 > kMaxRedirects) return transportError();
            if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.clear();
            }
            continue;
        }
        HttpResult result;
        const bool complete = readBody(stream, request, watchdog, result.body);
        closeStream(stream);
        if (!complete) return transportError();
        result.status = status;
        result.hasBody = true;
        return result;
    }
}

void SoupHttpClient::shutdown() {
    InFlight& inFlight = InFlight::instance();
    std::unique_lock lock(inFlight.mutex);
    inFlight.stopping = true;
    for (GCancellable* cancellable : inFlight.cancellables) g_cancellable_cancel(cancellable);
    // Cancelled reads and connections end at once; a completion stuck in its own work is not
    // waited for forever.
    inFlight.idle.wait_for(lock, std::chrono::seconds(3), [&] { return inFlight.running == 0; });
}

void SoupHttpClient::request(const HttpRequest& request, std::function<void(HttpResult)> completion) {
    InFlight& inFlight = InFlight::instance();
    {
        std::lock_guard lock(inFlight.mutex);
        if (inFlight.stopping) return;  // the program is ending: nobody is left to answer
        ++inFlight.running;
    }
    auto finished = [&inFlight] {
        std::lock_guard lock(inFlight.mutex);
        if (--inFlight.running == 0) inFlight.idle.notify_all();
    };
    auto shared = std::make_shared<std::function<void(HttpResult)>>(std::move(completion));
    const bool queued = pool_.submit([request, shared, finished, &inFlight] {
        HttpResult result;
        try {
            result = perform(request);
        } catch (...) {
            result = transportError();
        }
        bool stopping;
        {
            std::lock_guard lock(inFlight.mutex);
            stopping = inFlight.stopping;
        }
        // A transfer that ends once the program is ending reports nowhere: what it would
        // report to may already be gone.
        if (!stopping) (*shared)(std::move(result));
        finished();
    });
    if (queued) return;
    // Not a single thread to be had: the request fails like one that found no connection.
    (*shared)(transportError());
    finished();
}

}  // namespace quor::gtk
