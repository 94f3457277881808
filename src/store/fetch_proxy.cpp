#include "store/fetch_proxy.h"

#include <cctype>
#include <cstring>
#include <optional>

#include "common/utf8.h"
#include "store/fetch_target.h"
#include "store/store_bridge.h"
#include "store/store_message.h"

namespace quor {
namespace {

constexpr double kFetchTimeoutSeconds = 60;

// An HTTP token (RFC 9110): what a method and a field name may be made of. Anything else (a
// space, CR, LF, NUL) could end the request line or the field early and start another.
bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr) || c == 0) return false;
    return true;
}

bool isSafeFieldValue(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Fields that describe the connection and the message framing belong to the HTTP client:
// set by the page they would send the request elsewhere or change where it ends.
bool isConnectionField(const std::string& name) {
    static constexpr const char* kFields[] = {"host", "content-length", "transfer-encoding", "connection"};
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* field : kFields)
        if (lower == field) return true;
    return false;
}

std::optional<HttpRequest> makeRequest(const std::string& url, const Json& body) {
    // Text the page sent that cannot be read is refused rather than left out: a request
    // without its body, or without a condition such as If-Match, could overwrite what the
    // server holds.
    if (holdsInvalidText(body, "method") || holdsInvalidText(body, "body")) return std::nullopt;
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = kFetchTimeoutSeconds;
    request.ignoreLocalCache = false;  // the protocol's own cache rules
    const std::string* method = textArgument(body, "method");
    request.method = method ? *method : "GET";
    if (!isToken(request.method)) return std::nullopt;
    if (auto headers = body.find("headers"); headers != body.end() && headers->is_object())
        for (auto& [name, value] : headers->items()) {
            if (value.is_binary()) return std::nullopt;
            if (!value.is_string()) continue;
            const auto& text = value.get_ref<const std::string&>();
            if (!isToken(name) || !isSafeFieldValue(text) || isConnectionField(name)) continue;
            request.headers.emplace_back(name, text);
        }
    // An empty body sends none.
    if (const std::string* text = textArgument(body, "body")) request.body = *text;
    return request;
}

Json replyFor(const HttpResult& result) {
    // A hop to a host the page could not have asked for is refused as that address would be.
    if (result.redirectRefused) return storeFailure("blocked_url");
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

    auto request = makeRequest(*url, body);
    // A method that could split the request, or text that cannot be read, is no request at all.
    if (!request) return reply(storeFailure("bad_args"));
    // Every redirect passes the same check as the address the page gave, before anything is
    // sent to where it leads.
    request->allowRedirect = [hosts = bridge.allowedHosts()](const std::string& next) {
        return isAllowedFetchTarget(next, hosts);
    };

    Desktop& desktop = bridge.desktop();
    // The completion arrives on a networking thread; the reply is built and delivered on the
    // main thread. Only the desktop is used there, which outlives every request (the backend
    // ends the transfers still running before it goes).
    desktop.httpRequest(*request, [&desktop, reply = std::move(reply)](HttpResult result) {
        desktop.post([reply, result = std::move(result)] { reply(replyFor(result)); });
    });
}

}  // namespace quor
