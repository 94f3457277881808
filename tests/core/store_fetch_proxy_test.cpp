#include "store_fixture.h"
#include "store/fetch_proxy.h"

namespace quor::testing {
namespace {

class FetchProxy : public StoreTest {
protected:
    // Posts an "http" message; the reply if it came before the handler returned.
    std::optional<Json> post(Json body) {
        body["cmd"] = "http";
        page().replies.clear();
        page().postWithReply("cvStore", body);
        if (page().replies.empty()) return std::nullopt;
        return page().replies.back();
    }
    std::size_t requestsBefore = desktop.httpRequests.size();  // the launch's own fetches

    const HttpRequest& lastRequest() { return desktop.httpRequests.back(); }

    // Hands result to a pending fetch as the HTTP client does: the body through the request's
    // sink in pieces (while the sink takes them), then the completion.
    static void complete(fake::FakeDesktop::PendingHttp& pending, HttpResult result, std::size_t piece = 1 << 20) {
        if (pending.request.bodySink && !result.transportError) {
            for (std::size_t at = 0; at < result.body.size(); at += piece)
                if (!pending.request.bodySink(std::string_view(result.body).substr(at, piece))) {
                    result = HttpResult{true, 0, false, ""};
                    break;
                }
            result.body.clear();
        }
        pending.completion(result);
    }

    // Answers the pending fetch as the network would; the reply reaches the page on the
    // main thread only.
    Json answer(const HttpResult& result) {
        complete(desktop.pendingHttp.back(), result);
        desktop.pendingHttp.pop_back();
        EXPECT_TRUE(page().replies.empty()) << "delivered off the main thread";
        desktop.runUntilIdle();
        EXPECT_EQ(page().replies.size(), 1u);
        return page().replies.empty() ? Json() : page().replies.back();
    }
};

TEST_F(FetchProxy, BlocksEveryTargetThatIsNotAnAllowedHttpsUrl) {
    const Json urls[] = {
        nullptr,  // no "url" at all
        42,
        "",
        "not a url",
        "http://www.googleapis.com/drive/v3",
        "HTTPS://www.googleapis.com/",  // the scheme is compared exactly
        "ftp://googleapis.com/",
        "https:googleapis.com/path",  // no authority, so no host
        "https://",
        "https:///drive",
        "https://:443/",
        "https://evilgoogleapis.com/",  // ends with an entry, not after a dot
        "https://googleapis.com.evil.example/",
        "https://evil.example/googleapis.com",
        "https://evil.example/?to=https://googleapis.com",
        "https://googleapis.com@evil.example/",
        "https://a@b@googleapis.com/",          // two "@": read differently by clients
        "https://evil.example\\@googleapis.com/",  // a backslash is no URL character
        "https://evil.example%2F.googleapis.com/",  // an escape in the host
        "https://googleapis.com:44x/",
        "https://googleapis.com /",
        "https://googleapis.com/\n",
        "https://[::1]/",
        "https://www.googleapis.com/a[b]",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url.dump());
        Json body = Json::object();
        if (!url.is_null()) body["url"] = url;
        EXPECT_EQ(post(body), failureReply("blocked_url"));
    }
    EXPECT_EQ(desktop.httpRequests.size(), requestsBefore);
}

TEST_F(FetchProxy, AdmitsTheAllowedHostsAndTheirSubdomains) {
    for (const char* url : {
             "https://googleapis.com",
             "https://www.googleapis.com/drive/v3/files?q=name%20%3D%20'x'&fields=*#top",
             "https://oauth2.sub.googleapis.com:443/token",
             "https://accounts.google.com/o/oauth2/v2/auth",
             "https://google.com/",
             "https://user:pass@docs.google.com/",
         }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(post({{"url", url}}), std::nullopt) << "answered without a request";
        EXPECT_EQ(lastRequest().url, url);
        answer(HttpResult{false, 200, true, "ok"});
    }
}

TEST_F(FetchProxy, BuildsTheRequestFromTheMessage) {
    post({{"url", "https://www.googleapis.com/upload"},
          {"method", "POST"},
          {"headers", {{"Authorization", "Bearer t"}, {"X-Count", 3}, {"Content-Type", "text/plain"}}},
          {"body", "caf\u00e9"}});
    const HttpRequest& sent = lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}}));
    EXPECT_EQ(sent.body, "caf\u00e9");
    EXPECT_EQ(sent.timeoutSeconds, 60);
    EXPECT_FALSE(sent.ignoreLocalCache);

    post({{"url", "https://www.googleapis.com/"}, {"method", 5}, {"headers", "X: y"}, {"body", 7}});
    EXPECT_EQ(lastRequest().method, "GET");
    EXPECT_TRUE(lastRequest().headers.empty());
    EXPECT_TRUE(lastRequest().body.empty());
}

// Nothing the page sends may split the request or change how the connection frames it.
TEST_F(FetchProxy, HeadersThatCouldSplitOrReframeTheRequestAreNotSent) {
    struct Case {
        const char* name;
        const char* value;
        bool sent;
    } cases[] = {
        {"Authorization", "Bearer t", true},
        {"X-Odd", "a:b; c=\"d\"", true},
        {"X-Split", "a\r\nHost: evil.example", false},
        {"X-Line", "a\nb", false},
        {"X-Nul", "a", false},  // value gets a NUL below
        {"Bad Name", "x", false},
        {"Bad\r\nName", "x", false},
        {"", "x", false},
        {"Host", "evil.example", false},
        {"content-length", "0", false},
        {"Transfer-Encoding", "chunked", false},
        {"CONNECTION", "close", false},
    };
    for (const auto& c : cases) {
        std::string value = c.value;
        if (std::string(c.name) == "X-Nul") value += std::string(1, '\0') + "b";
        post({{"url", "https://www.googleapis.com/"}, {"headers", {{c.name, value}}}});
        ASSERT_FALSE(desktop.pendingHttp.empty()) << c.name;
        const auto& headers = lastRequest().headers;
        EXPECT_EQ(headers.size(), c.sent ? 1u : 0u) << c.name;
    }
}

TEST_F(FetchProxy, AMethodThatIsNotATokenMakesNoRequest) {
    const std::string methods[] = {"GET /x HTTP/1.1\r\nHost: a", "PO ST", "GET\n", std::string("GE\0T", 4), ""};
    for (const auto& method : methods) {
        const auto before = desktop.httpRequests.size();
        EXPECT_EQ(post({{"url", "https://www.googleapis.com/"}, {"method", method}}), failureReply("bad_args"));
        EXPECT_EQ(desktop.httpRequests.size(), before);
    }
    post({{"url", "https://www.googleapis.com/"}, {"method", "PATCH"}});
    EXPECT_EQ(lastRequest().method, "PATCH");
}

// Text the page sent that is not valid (a lone surrogate) makes no request: sent without it,
// a PUT would empty what the server holds, or lose its If-Match condition.
TEST_F(FetchProxy, UnreadableTextMakesNoRequest) {
    const Json unreadable = Json::binary({});
    const std::string url = "https://www.googleapis.com/upload";
    const Json bodies[] = {
        {{"url", url}, {"method", "PUT"}, {"body", unreadable}},
        {{"url", url}, {"method", unreadable}, {"body", "x"}},
        {{"url", url}, {"method", "PUT"}, {"body", "x"}, {"headers", {{"If-Match", unreadable}}}},
    };
    for (const auto& body : bodies) {
        const auto before = desktop.httpRequests.size();
        EXPECT_EQ(post(body), failureReply("bad_args")) << body.dump();
        EXPECT_EQ(desktop.httpRequests.size(), before);
    }
}

TEST_F(FetchProxy, AnswersWithTheStatusAndTextBodyOfAnyResponse) {
    struct Case {
        const char* what;
        HttpResult result;
        Json reply;
    } cases[] = {
        {"not found is still ok", {false, 404, true, "no such file"},
         {{"ok", true}, {"status", 404}, {"body", "no such file"}}},
        {"server error", {false, 500, true, ""}, {{"ok", true}, {"status", 500}, {"body", ""}}},
        {"bytes that are not text", {false, 200, true, "\x89PNG\xff"},
         {{"ok", true}, {"status", 200}, {"body", ""}}},
        {"no body", {false, 204, false, ""}, {{"ok", true}, {"status", 204}, {"body", ""}}},
        {"no response at all", {true, 0, false, ""}, failureReply("network")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        post({{"url", "https://www.googleapis.com/x"}});
        EXPECT_EQ(answer(c.result), c.reply);
    }
}

// Every hop of a redirect passes the same check as the page's own address; a refused hop
// answers as a blocked address would.
TEST_F(FetchProxy, EachRedirectHopIsCheckedLikeThePagesOwnAddress) {
    post({{"url", "https://www.googleapis.com/start"}});
    ASSERT_TRUE(lastRequest().allowRedirect);
    const struct {
        const char* next;
        bool allowed;
    } hops[] = {
        {"https://accounts.google.com/signin", true},
        {"https://oauth2.googleapis.com:8443/x?y", true},
        {"http://www.googleapis.com/start", false},
        {"https://evil.example/", false},
        {"https://googleapis.com.evil.example/", false},
        {"https://googleapis.com@evil.example/", false},
        {"data:text/plain,hi", false},
    };
    for (const auto& hop : hops) EXPECT_EQ(lastRequest().allowRedirect(hop.next), hop.allowed) << hop.next;

    HttpResult refused;
    refused.transportError = true;
    refused.redirectRefused = true;
    EXPECT_EQ(answer(refused), failureReply("blocked_url"));
}

TEST_F(FetchProxy, ConcurrentFetchesAnswerInCompletionOrder) {
    post({{"url", "https://googleapis.com/first"}});
    post({{"url", "https://googleapis.com/second"}});
    page().replies.clear();
    complete(desktop.pendingHttp.back(), HttpResult{false, 200, true, "second"});
    complete(desktop.pendingHttp.front(), HttpResult{false, 200, true, "first"});
    desktop.runUntilIdle();
    ASSERT_EQ(page().replies.size(), 2u);
    EXPECT_EQ(page().replies[0]["body"], "second");
    EXPECT_EQ(page().replies[1]["body"], "first");
}

// The body is the page's up to the build's limit; past it the transfer stops, whatever the
// status, and the page is told why.
TEST_F(FetchProxy, ABodyPastTheLimitEndsTheTransferAsTooLarge) {
    const std::size_t limit = fetchBodyLimit();
    ASSERT_GE(limit, 1u << 20) << "a generous limit";
    struct Case {
        std::size_t size;
        long status;
        Json reply;
    } cases[] = {
        {limit, 200, {{"ok", true}, {"status", 200}}},
        {limit + 1, 200, failureReply("too_large")},
        {limit + 1, 404, failureReply("too_large")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        post({{"url", "https://www.googleapis.com/export"}});
        bool stopped = false;
        auto& pending = desktop.pendingHttp.back();
        auto sink = pending.request.bodySink;
        ASSERT_TRUE(sink) << "the body is collected as it arrives";
        pending.request.bodySink = [&](std::string_view piece) { return (stopped = !sink(piece), !stopped); };
        Json reply = answer(HttpResult{false, c.status, true, std::string(c.size, 'a')});
        EXPECT_EQ(stopped, c.size > limit) << "the transfer goes on past the limit";
        if (reply.value("ok", false)) {
            EXPECT_EQ(reply["body"].get_ref<const std::string&>().size(), c.size);
            reply.erase("body");
        }
        EXPECT_EQ(reply, c.reply);
    }
}

// A transfer that ends after the application has gone answers nobody and posts nothing.
TEST_F(FetchProxy, ATransferEndingAfterTheApplicationIsGoneDoesNothing) {
    post({{"url", "https://www.googleapis.com/slow"}});
    auto pending = std::move(desktop.pendingHttp.back());
    desktop.pendingHttp.pop_back();
    delegate.reset();
    desktop.runUntilIdle();
    complete(pending, HttpResult{false, 200, true, "late"});
    EXPECT_EQ(desktop.mainTasksWaiting(), 0u);
}

}  // namespace
}  // namespace quor::testing
