// The real HTTP client against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/https_server.h"
#include "platform/gtk/soup_http.h"

namespace quor::backend {
namespace {

using gtk::SoupHttpClient;

// Gives each test its own HTTPS server and points QUOR_CA_BUNDLE at that server's certificate, so
// that the client accepts it. The variable belongs to the whole process, which is why TearDown()
// removes it again before the next test sets its own.
class HttpClient : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ::setenv("QUOR_CA_BUNDLE", server.certificate().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QUOR_CA_BUNDLE"); }

    // Blocks until the transfer has ended. No redirect check is set, so redirects seen through
    // this helper follow the client's default behaviour.
    HttpResult get(const std::string& path, double timeout = 30) {
        HttpRequest request;
        request.url = server.url(path);
        request.timeoutSeconds = timeout;
        return SoupHttpClient::perform(request);
    }

    HttpsServer server;
};

// A TCP listener that never accepts: connecting succeeds through the kernel's backlog, but no
// TLS handshake ever answers.
class SilentListener {
public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname() then reads back into
    // address. port_ is set only after all four calls have succeeded, so ok() stands for the whole
    // setup; after an earlier failure it stays 0 and the destructor still closes a socket that was
    // opened.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/ok"; }
    bool ok() const { return port_ > 0; }

private:
    int fd_ = -1;
    int port_ = 0;
};

using Clock = std::chrono::steady_clock;

// A 404 or a 304 is an answer like any other: transportError stays false and the status tells them
// apart. An empty body is no error either, as /empty shows.
TEST_F(HttpClient, ReportsStatusAndBody) {
    struct Case {
        const char* path;
        long status;
        const char* body;
    } cases[] = {
        {"/ok", 200, "hello"},
        {"/missing", 404, "gone"},
        {"/not-modified", 304, ""},
        {"/redirect", 200, "hello"},  // redirects are followed
        {"/empty", 200, ""},
    };
    for (const auto& c : cases) {
        auto result = get(c.path);
        EXPECT_FALSE(result.transportError) << c.path;
        EXPECT_EQ(result.status, c.status) << c.path;
        EXPECT_EQ(result.body, c.body) << c.path;
    }
}

// No allowRedirect is set here, so the refusal has to come from the client's own default. It shows
// as a transport error with an empty body.
TEST_F(HttpClient, AnHttpsRequestIsNeverRedirectedIntoTheClear) {
    auto result = get("/downgrade");
    EXPECT_TRUE(result.transportError);
    EXPECT_TRUE(result.body.empty());
}

// With a redirect check, each hop is put to it before anything is sent there.
class CheckedRedirects : public HttpClient {
protected:
    std::string other(const std::string& path) const {  // the same server under another host name
        return "https://localhost:" + server.base().substr(server.base().rfind(':') + 1) + path;
    }
    // Builds a URL that redirects to another one. The target is percent-escaped so that it stays a
    // single query value: ':' becomes "%3A" and '&' becomes "%26". Calls can be nested, because
    // '%' itself becomes "%25" and each hop then undoes one layer.
    std::string gotoUrl(const std::string& to, int status = 302) const {
        std::string escaped;
        // The unsigned type matters twice: isalnum() is undefined for negative values other than
        // EOF, and a byte such as 0xC3 must print as two digits, "%C3", to fit the four chars of
        // hex with its terminator.
        for (unsigned char c : to) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-') escaped += static_cast<char>(c);
            else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                escaped += hex;
            }
        }
        return server.url("/goto?status=" + std::to_string(status) + "&to=" + escaped);
    }
    // Asks the server how often a path was requested. atol() gives 0 for a body that is not a
    // number, so a failed query also reads as no hits.
    long hits(const std::string& path) { return std::atol(get("/hits?path=" + path).body.c_str()); }

    // Performs the request under a fixed redirect rule and records in asked each URL put to that
    // rule, refused ones included. The pointer is used during perform() alone, so a local vector
    // of the caller is enough.
    HttpResult fetch(HttpRequest request, std::vector<std::string>* asked = nullptr) {
        request.timeoutSeconds = 30;
        request.allowRedirect = [asked](const std::string& next) {
            if (asked) asked->push_back(next);
            return next.rfind("https://127.0.0.1:", 0) == 0 && next.find('@') == std::string::npos;
        };
        return SoupHttpClient::perform(request);
    }
};

TEST_F(CheckedRedirects, ARefusedHopIsNeverContacted) {
    // Two ways to leave the allowed range: another host name over HTTPS, and the same host with
    // the scheme cut from "https" to "http" by replacing the first five characters.
    for (const std::string& target : {other("/elsewhere"), server.url("/elsewhere").replace(0, 5, "http")}) {
        SCOPED_TRACE(target);
        HttpRequest request;
        request.url = gotoUrl(target);
        std::vector<std::string> asked;
        auto result = fetch(request, &asked);
        EXPECT_TRUE(result.redirectRefused);
        EXPECT_TRUE(result.body.empty());
    }
    EXPECT_EQ(hits("/elsewhere"), 0);
}

// After 301, 302 and 303 a POST turns into a GET without its body, and 303 does the same to a PUT.
// 307 and 308 keep method and body, and so does a DELETE after 302. The /echo answer shows what
// the final hop really received.
TEST_F(CheckedRedirects, AllowedHopsAreFollowedWithTheBrowsersMethodRules) {
    struct Case {
        int status;
        const char* method;
        const char* finalMethod;
        const char* finalBody;
    } cases[] = {
        {301, "POST", "GET", ""}, {302, "POST", "GET", ""}, {303, "POST", "GET", ""},
        {303, "PUT", "GET", ""},  {307, "POST", "POST", "draft"}, {308, "PUT", "PUT", "draft"},
        {302, "DELETE", "DELETE", "draft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        HttpRequest request;
        request.url = gotoUrl(server.url("/echo"), c.status);
        request.method = c.method;
        request.body = "draft";
        std::vector<std::string> asked;
        auto result = fetch(request, &asked);
        ASSERT_FALSE(result.redirectRefused);
        ASSERT_EQ(result.status, 200);
        // The starting URL is not put to the check, just the redirect's target, so a single hop
        // leaves exactly one entry.
        EXPECT_EQ(asked, std::vector<std::string>{server.url("/echo")});
        auto echo = Json::parse(result.body, nullptr, false);
        EXPECT_EQ(echo["method"], c.finalMethod);
        EXPECT_EQ(echo["body"], c.finalBody);
    }
}

TEST_F(CheckedRedirects, EveryHopOfAChainIsChecked) {
    HttpRequest request;
    // Allowed, then allowed, then to another host: the third hop is refused.
    request.url = gotoUrl(gotoUrl(other("/elsewhere")));
    std::vector<std::string> asked;
    auto result = fetch(request, &asked);
    EXPECT_TRUE(result.redirectRefused);
    // The first /goto is the request itself and is not asked about. The two entries are the inner
    // /goto, which is allowed, and /elsewhere, which is refused but still recorded.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), other("/elsewhere"));
    EXPECT_EQ(hits("/elsewhere"), 0);
}

// The redirect goes once to the same host and once to localhost. Authorization and Cookie must
// arrive in the first case and be gone in the second, while X-Kept arrives in both, so the client
// drops credentials and not all custom headers.
TEST_F(CheckedRedirects, CredentialsStayWithTheHostTheyWereMeantFor) {
    for (bool sameHost : {true, false}) {
        HttpRequest request;
        request.url = gotoUrl(sameHost ? server.url("/echo") : other("/echo"));
        request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"X-Kept", "1"}};
        // fetch() would refuse the hop to localhost. Allowing every hop leaves the removal of the
        // credentials to the client alone.
        request.allowRedirect = [](const std::string&) { return true; };
        auto result = SoupHttpClient::perform(request);
        ASSERT_EQ(result.status, 200) << sameHost;
        auto headers = Json::parse(result.body, nullptr, false)["headers"];
        EXPECT_EQ(headers.contains("authorization"), sameHost);
        EXPECT_EQ(headers.contains("cookie"), sameHost);
        EXPECT_EQ(headers["x-kept"], "1");
    }
}

// The calls share no client object, since perform() is static, so the cookie can reach the second
// request only through state of the process. That state outlives this test: later tests in the
// same process may send the cookie too.
TEST_F(HttpClient, OneCookieJarServesEveryTransferOfTheProcess) {
    ASSERT_EQ(get("/set-cookie?value=scene42").body, "set");
    auto echo = Json::parse(get("/echo").body, nullptr, false);
    EXPECT_EQ(echo["headers"]["cookie"], "quor=scene42");
    // A Cookie header the caller sets goes along with the jar's, not in place of it.
    HttpRequest request;
    request.url = server.url("/echo");
    request.headers = {{"Cookie", "draft=7"}};
    echo = Json::parse(SoupHttpClient::perform(request).body, nullptr, false);
    EXPECT_EQ(echo["headers"]["cookie"], "draft=7; quor=scene42");
}

// The body holds a non-ASCII letter, so it has more bytes than characters and a wrong length would
// cut it. The echo lists header names in lower case, hence "x-quor".
TEST_F(HttpClient, SendsMethodHeadersAndBody) {
    HttpRequest request;
    request.url = server.url("/echo");
    request.method = "POST";
    request.headers = {{"X-Quor", "yes"}, {"Content-Type", "text/plain"}};
    request.body = "scène";
    auto result = SoupHttpClient::perform(request);
    ASSERT_EQ(result.status, 200);
    auto echo = Json::parse(result.body, nullptr, false);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], "scène");
    EXPECT_EQ(echo["headers"]["x-quor"], "yes");
}

TEST_F(HttpClient, UncachedRequestsAskCachesNotToAnswer) {
    HttpRequest request;
    request.url = server.url("/echo");
    request.ignoreLocalCache = true;
    auto echo = Json::parse(SoupHttpClient::perform(request).body, nullptr, false);
    EXPECT_EQ(echo["headers"]["cache-control"], "no-cache");
}

TEST_F(HttpClient, TransportFailuresHaveNoResponse) {
    // The one-second limit runs out before /slow answers, so there is no response to report.
    auto slow = get("/slow", 1);
    EXPECT_TRUE(slow.transportError);
    EXPECT_FALSE(slow.hasBody);

    HttpRequest closed;
    // Relies on nothing listening on port 1 of the loopback address, so that connecting fails at
    // once.
    closed.url = "https://127.0.0.1:1/ok";
    EXPECT_TRUE(SoupHttpClient::perform(closed).transportError);

    // Certificates are checked: without trusting the test certificate nothing comes back. (A
    // server never contacted before: one this process already trusted may resume its TLS
    // session, as any client may.)
    ::unsetenv("QUOR_CA_BUNDLE");
    HttpsServer stranger;
    ASSERT_TRUE(stranger.ok());
    HttpRequest request;
    request.url = stranger.url("/ok");
    auto untrusted = SoupHttpClient::perform(request);
    EXPECT_TRUE(untrusted.transportError);
    EXPECT_EQ(untrusted.body, "");
}

TEST_F(HttpClient, SilenceTimeOutLetsASteadyTransferRunLongerThanTheTimeOut) {
    // Eight pieces 0.3 s apart: 2.1 s in all, never a whole second without a byte.
    auto trickle = [&](bool silenceOnly) {
        HttpRequest request;
        request.url = server.url("/trickle?pieces=8&gap=0.3");
        request.timeoutSeconds = 1;
        request.timeoutIsSilence = silenceOnly;
        return SoupHttpClient::perform(request);
    };
    auto steady = trickle(true);
    EXPECT_FALSE(steady.transportError);
    // Eight pieces of 100 bytes each, so a missing piece would show.
    EXPECT_EQ(steady.body, std::string(800, 'x'));
    // Otherwise the time-out caps the whole transfer.
    EXPECT_TRUE(trickle(false).transportError);
}

TEST_F(HttpClient, ADeadlineEndsATransferThatNeverFallsSilent) {
    // Twenty pieces 0.3 s apart: 5.7 s in all, never half a second without a byte.
    HttpRequest request;
    request.url = server.url("/trickle?pieces=20&gap=0.3");
    request.timeoutSeconds = 1;
    request.timeoutIsSilence = true;
    // Gaps of 0.3 s never use up the one second of allowed silence, so the deadline is what ends
    // this transfer at 1.5 s of the 5.7 s. The same request with 30 s then completes with 20
    // pieces of 100 bytes, which rules out the server as the cause.
    request.deadlineSeconds = 1.5;
    EXPECT_TRUE(SoupHttpClient::perform(request).transportError);
    request.deadlineSeconds = 30;
    EXPECT_EQ(SoupHttpClient::perform(request).body, std::string(2000, 'x'));
}

TEST_F(HttpClient, WithoutDecodingNoCompressedBodyIsAskedForOrUndone) {
    HttpRequest request;
    request.url = server.url("/echo");
    auto echo = Json::parse(SoupHttpClient::perform(request).body, nullptr, false);
    EXPECT_NE(echo["headers"]["accept-encoding"].get<std::string>().find("gzip"), std::string::npos);
    request.decodeContent = false;
    echo = Json::parse(SoupHttpClient::perform(request).body, nullptr, false);
    EXPECT_EQ(echo["headers"]["accept-encoding"], "identity");
}

// The silence falls at three stages: before the TLS handshake is answered, after the headers, and
// after a first piece of the body. In the last case some bytes have already come, yet hasBody must
// be false so that a partial body is not taken for a whole one.
TEST_F(HttpClient, SilenceLongerThanTheTimeOutFails) {
    SilentListener listener;
    ASSERT_TRUE(listener.ok());
    struct Case {
        const char* what;
        std::string url;
    } cases[] = {
        {"TLS handshake never answered", listener.url()},
        {"headers, then nothing", server.url("/trickle?pieces=1&stall=30")},
        {"body stops midway", server.url("/trickle?pieces=2&gap=30")},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = c.url;
        request.timeoutSeconds = 1;
        request.timeoutIsSilence = true;
        const auto start = Clock::now();
        auto result = SoupHttpClient::perform(request);
        EXPECT_TRUE(result.transportError) << c.what;
        EXPECT_FALSE(result.hasBody) << c.what;
        // Long before the server would go on after 30 seconds.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.what;
    }
}

TEST_F(HttpClient, BodySinkReceivesTheBodyInPieces) {
    std::string expected;
    // The pattern repeats every 251 bytes, a length that does not divide the usual power-of-two
    // buffer sizes, so a lost, repeated or swapped piece shifts it and the comparison fails.
    for (int i = 0; i < 200000; ++i) expected.push_back(static_cast<char>(i % 251));
    std::string received;
    int pieces = 0;
    HttpRequest request;
    request.url = server.url("/big?size=200000");
    request.bodySink = [&](std::string_view piece) {
        received.append(piece);
        ++pieces;
        return true;
    };
    auto result = SoupHttpClient::perform(request);
    EXPECT_FALSE(result.transportError);
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(result.hasBody);
    // What went to the sink is not kept a second time: body stays empty while hasBody still tells
    // that a body came.
    EXPECT_EQ(result.body, "");
    EXPECT_GT(pieces, 1);
    // Compared inside EXPECT_TRUE so that a failure prints the byte count and not 200000 raw
    // bytes.
    EXPECT_TRUE(received == expected) << received.size() << " bytes received";
}

TEST_F(HttpClient, BodySinkRefusingEndsTheTransfer) {
    int pieces = 0;
    HttpRequest request;
    request.url = server.url("/big?size=200000");
    request.bodySink = [&](std::string_view) {
        ++pieces;
        return false;
    };
    auto result = SoupHttpClient::perform(request);
    EXPECT_TRUE(result.transportError);
    EXPECT_FALSE(result.hasBody);
    // After the sink has returned false it must not be called again, although most of the 200000
    // bytes are still to come.
    EXPECT_EQ(pieces, 1);
}

TEST_F(HttpClient, ConsecutiveRequestsReuseOneConnection) {
    auto connections = [&] { return get("/connections").body; };
    // This query is a request too, so the connection it uses is already open when the count is
    // taken. If the requests below reuse it, the final count is the same.
    const std::string before = connections();
    // Each request leaves the next one none of its options: not its method, its body or HEAD's
    // "no body".
    HttpRequest post;
    post.url = server.url("/echo");
    post.method = "POST";
    post.body = "first";
    ASSERT_EQ(SoupHttpClient::perform(post).status, 200);
    HttpRequest head;
    head.url = server.url("/ok");
    head.method = "HEAD";
    ASSERT_EQ(SoupHttpClient::perform(head).status, 200);
    auto echo = Json::parse(get("/echo").body, nullptr, false);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["body"], "");
    EXPECT_EQ(connections(), before);
}

// Completions may arrive in any order. The index goes out in the X-Quor header and also picks the
// promise, so an answer handed to the wrong caller shows as a wrong number.
TEST_F(HttpClient, ConcurrentTransfersEachGetTheirOwnAnswer) {
    SoupHttpClient client;
    constexpr int kCount = 6;
    // Shared with the transfers: a failed assertion must not leave them a dangling promise.
    auto answers = std::make_shared<std::vector<std::promise<std::string>>>(kCount);
    std::vector<std::future<std::string>> futures;
    // The futures are taken before the first request starts, so the vector of promises is complete
    // and no longer changes while completions write to its elements.
    for (auto& answer : *answers) futures.push_back(answer.get_future());
    for (int i = 0; i < kCount; ++i) {
        HttpRequest request;
        request.url = server.url("/echo");
        request.headers = {{"X-Quor", std::to_string(i)}};
        client.request(request, [answers, i](HttpResult result) {
            // A body that does not parse gives an empty string, so the promise is set even then
            // and the test fails on the value instead of waiting 30 seconds.
            auto echo = Json::parse(result.body, nullptr, false);
            (*answers)[i].set_value(echo.is_object() ? echo["headers"].value("x-quor", "") : "");
        });
    }
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(futures[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(futures[i].get(), std::to_string(i));
    }
}

TEST_F(HttpClient, CompletionRunsOnAnotherThread) {
    SoupHttpClient client;
    std::promise<std::thread::id> done;
    HttpRequest request;
    request.url = server.url("/ok");
    client.request(request, [&](HttpResult) { done.set_value(std::this_thread::get_id()); });
    // Taking the future after the request has started is fine: the promise keeps a value that was
    // set earlier.
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

// Linux lists one entry per thread in this folder. The error_code forms keep a read error from
// throwing; the count so far is returned then, or 0 if the folder could not be opened.
std::size_t threadsOfThisProcess() {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

// Two hundred requests at once: each is answered, and the transfers run on a bounded number of
// threads instead of one (and a watchdog) each.
TEST_F(HttpClient, AStormOfRequestsRunsOnBoundedThreadsAndEveryOneIsAnswered) {
    constexpr int kCount = 200;
    const std::size_t before = threadsOfThisProcess();
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto succeeded = std::make_shared<std::atomic<int>>(0);
    {
        SoupHttpClient client;
        for (int i = 0; i < kCount; ++i) {
            HttpRequest request;
            request.url = server.url("/slow");
            // The short delay makes the transfers overlap: run one after another, 200 of them
            // would take at least 10 seconds.
            request.headers = {{"X-Delay", "0.05"}};
            client.request(request, [answered, succeeded](HttpResult result) {
                // succeeded is raised before answered, so once the loop below sees all 200
                // answered, the count of successes is final as well.
                if (!result.transportError && result.body == "late") ++*succeeded;
                ++*answered;
            });
        }
        std::size_t most = 0;
        // Gives up after 1200 rounds of 50 ms, about a minute. The thread count is sampled once
        // per round, so most is the highest value seen at those moments.
        for (int waited = 0; *answered < kCount && waited < 1200; ++waited) {
            most = std::max(most, threadsOfThisProcess());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(*answered, kCount);
        EXPECT_EQ(*succeeded, kCount);
        // A transfer thread and its watchdog per pool thread, and GLib's own few.
        EXPECT_LE(most, before + 2 * SoupHttpClient::kTransferThreads + 16);
    }
}

// Once the program has begun to end, a transfer that then finishes (here: cancelled by the
// ending itself) reports to nobody. In a process of its own: the ending is the process's.
TEST(HttpClientShutdown, NoCompletionRunsOnceShutdownHasBegun) {
    // The "threadsafe" style runs the test binary anew for the child process instead of going on
    // in a bare fork, which would carry over locks held by threads of earlier tests but not the
    // threads themselves.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The listener never answers and the time-out is 60 seconds, so the transfer is still pending
    // when shutdown() is called after 300 ms. The second pause gives a late completion time to run
    // and set called. _Exit() then reports the result as the exit code, 0 for no call, without
    // running destructors or exit handlers that could disturb it.
    EXPECT_EXIT(
        {
            SilentListener silent;
            SoupHttpClient client;
            std::atomic<bool> called = false;
            HttpRequest request;
            request.url = silent.url();
            request.timeoutSeconds = 60;
            client.request(request, [&](HttpResult) { called = true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            client.shutdown();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::_Exit(called ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor::backend
