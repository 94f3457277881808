// The real HTTP client against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "backend/https_server.h"
#include "platform/gtk/curl_http.h"

namespace quor::backend {
namespace {

using gtk::CurlHttpClient;

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ::setenv("QUOR_CA_BUNDLE", server.certificate().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QUOR_CA_BUNDLE"); }

    HttpResult get(const std::string& path, double timeout = 30) {
        HttpRequest request;
        request.url = server.url(path);
        request.timeoutSeconds = timeout;
        return CurlHttpClient::perform(request);
    }

    HttpsServer server;
};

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

TEST_F(HttpClient, SendsMethodHeadersAndBody) {
    HttpRequest request;
    request.url = server.url("/echo");
    request.method = "POST";
    request.headers = {{"X-Quor", "yes"}, {"Content-Type", "text/plain"}};
    request.body = "scène";
    auto result = CurlHttpClient::perform(request);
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
    auto echo = Json::parse(CurlHttpClient::perform(request).body, nullptr, false);
    EXPECT_EQ(echo["headers"]["cache-control"], "no-cache");
}

TEST_F(HttpClient, TransportFailuresHaveNoResponse) {
    auto slow = get("/slow", 1);
    EXPECT_TRUE(slow.transportError);
    EXPECT_FALSE(slow.hasBody);

    HttpRequest closed;
    closed.url = "https://127.0.0.1:1/ok";
    EXPECT_TRUE(CurlHttpClient::perform(closed).transportError);

    // Certificates are checked: without trusting the test certificate nothing comes back.
    ::unsetenv("QUOR_CA_BUNDLE");
    auto untrusted = get("/ok");
    EXPECT_TRUE(untrusted.transportError);
    EXPECT_EQ(untrusted.body, "");
}

TEST_F(HttpClient, CompletionRunsOnAnotherThread) {
    CurlHttpClient client;
    std::promise<std::thread::id> done;
    HttpRequest request;
    request.url = server.url("/ok");
    client.request(request, [&](HttpResult) { done.set_value(std::this_thread::get_id()); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quor::backend
