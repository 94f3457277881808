#include "store/fetch_proxy.h"

#include "common/utf8.h"
#include "store/fetch_target.h"
#include "store/store_bridge.h"
#include "store/store_message.h"

namespace quor {
namespace {

constexpr double kFetchTimeoutSeconds = 60;

HttpRequest makeRequest(const std::string& url, const Json& body) {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = kFetchTimeoutSeconds;
    request.ignoreLocalCache = false;  // the protocol's own cache rules
    const std::string* method = textArgument(body, "method");
    request.method = method ? *method : "GET";
    if (auto headers = body.find("headers"); headers != body.end() && headers->is_object())
        for (auto& [name, value] : headers->items())
            if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
    // An empty body sends none.
    if (const std::string* text = textArgument(body, "body")) request.body = *text;
    return request;
}

Json replyFor(const HttpResult& result) {
    if (result.transportError) return storeFailure("network");
    Json reply = storeSuccess();
    reply["status"] = result.status;
    // Bytes that are not UTF-8 (an image, another encoding) cannot become the page's text.
    reply["body"] = result.hasBody && isValidUtf8(result.body) ? result.body : std::string();
    return reply;
}

}  // namespace

void startFetch(StoreBridge& bridge, const Json& body, ReplyFunction reply) {
    const std::string* url = textArgument(body, "url");
    if (!url || !isAllowedFetchTarget(*url, bridge.allowedHosts()))
        return reply(storeFailure("blocked_url"));

    Desktop& desktop = bridge.desktop();
    // The completion arrives on a networking thread; the reply is built and delivered on the
    // main thread. Only the desktop is used there, which outlives every request.
    desktop.httpRequest(makeRequest(*url, body), [&desktop, reply = std::move(reply)](HttpResult result) {
        desktop.post([reply, result = std::move(result)] { reply(replyFor(result)); });
    });
}

}  // namespace quor
