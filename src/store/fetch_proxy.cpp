#include "store/fetch_proxy.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "common/utf8.h"
#include "store/fetch_target.h"
#include "store/store_bridge.h"
#include "store/store_message.h"

#ifndef QUOR_FETCH_MAX_BODY_BYTES
#define QUOR_FETCH_MAX_BODY_BYTES 67108864
#endif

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

// The body as it arrives, on the transfer's thread; read once the transfer has ended.
struct ReceivedBody {
    std::string bytes;
    bool tooLarge = false;
};

Json replyFor(const HttpResult& result, const ReceivedBody& received) {
    // A hop to a host the page could not have asked for is refused as that address would be.
    if (result.redirectRefused) return storeFailure("blocked_url");
    if (received.tooLarge) return storeFailure("too_large");
    if (result.transportError) return storeFailure("network");
    Json reply = storeSuccess();
    reply["status"] = result.status;
    // Bytes that are not UTF-8 (an image, another encoding) cannot become the page's text.
    reply["body"] = result.hasBody && isValidUtf8(received.bytes) ? received.bytes : std::string();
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

    // The body is kept only up to the limit: a server that never stops sending would
    // otherwise fill the memory, and the page could not take such a text anyway.
    auto received = std::make_shared<ReceivedBody>();
    request->bodySink = [received](std::string_view piece) {
        if (piece.size() > fetchBodyLimit() - received->bytes.size()) {
            received->tooLarge = true;
            received->bytes.clear();
            return false;
        }
        received->bytes.append(piece);
        return true;
    };

    // The completion arrives on a networking thread; the reply is built and delivered on the
    // main thread. It holds the bridge weakly: a transfer that ends after the bridge (and the
    // application with it) has gone finds nothing to answer and touches nothing.
    std::weak_ptr<StoreBridge> weak = bridge.weak_from_this();
    bridge.desktop().httpRequest(*request, [weak, received, reply = std::move(reply)](HttpResult result) {
        auto alive = weak.lock();
        if (!alive) return;
        alive->desktop().post([reply, received, result = std::move(result)] { reply(replyFor(result, *received)); });
    });
}

std::size_t fetchBodyLimit() { return static_cast<std::size_t>(QUOR_FETCH_MAX_BODY_BYTES); }

}  // namespace quor
