#include "media/media_server.h"

#include <openssl/rand.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "bundle/bundle_updater.h"
#include "bundle/scheme_handler.h"
#include "common/regular_file.h"
#include "media/byte_range.h"
#include "media/http_request_head.h"
#include "media/media_script.h"

namespace quor {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPageOrigin = "corvane://app";

std::string randomSecret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

// Compares in time that does not depend on where the texts differ, so the secret cannot be
// found a character at a time by timing refusals.
bool sameSecret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

bool containsWordIgnoringCase(std::string_view text, std::string_view word) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        default: return "Error";
    }
}

// Nothing here is worth keeping: a later generation serves other bytes under other addresses,
// and the disk cache would only hold a second copy of a file that is on disk already.
std::string headOf(int status, bool keepAlive, std::uint64_t contentLength, const std::string& extraFields) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += extraFields;
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// Every refusal ends the connection: the web view rarely meets one (a missing file, a page of
// an earlier bundle), and a peer that is not the web view gets nothing more than a refusal.
LoopbackAnswer refusal(int status, const std::string& extraFields = {}) {
    LoopbackAnswer answer;
    answer.head = headOf(status, false, 0, extraFields);
    return answer;
}

}  // namespace

struct MediaServer::State {
    std::string secret;
    ActiveRoot activeRoot;
    std::atomic<int> port{0};

    std::mutex mutex;
    fs::path root;
    std::uint64_t generation = 0;

    // The generation of the bundle active now, and its folder.
    std::pair<std::uint64_t, fs::path> current() {
        const fs::path active = activeRoot();
        std::lock_guard lock(mutex);
        if (generation == 0 || active != root) {
            root = active;
            ++generation;
        }
        return {generation, root};
    }

    LoopbackAnswer answer(std::string_view text);
};

LoopbackAnswer MediaServer::State::answer(std::string_view text) {
    auto head = parseRequestHead(text);
    if (!head) return refusal(400);
    bool keepAlive = head->version == "HTTP/1.1";
    if (auto connection = head->field("connection"); connection && containsWordIgnoringCase(*connection, "close"))
        keepAlive = false;
    // A body would be read as the next request; these requests never have one.
    if (head->field("transfer-encoding") || head->field("content-length").value_or("0") != "0")
        return refusal(400);
    // Another name for 127.0.0.1 (a web site's host that resolves to it) is another site.
    const int listenerPort = port.load();
    if (listenerPort == 0 || head->field("host") != "127.0.0.1:" + std::to_string(listenerPort))
        return refusal(403);
    if (head->method != "GET" && head->method != "HEAD")
        return refusal(405, "Allow: GET, HEAD\r\n");

    // "/SECRET/GENERATION/path": anything else is a file that does not exist.
    std::string_view target = head->target;
    target.remove_prefix(1);
    const auto secretEnd = target.find('/');
    if (secretEnd == std::string_view::npos || !sameSecret(target.substr(0, secretEnd), secret))
        return refusal(404);
    target.remove_prefix(secretEnd + 1);
    const auto generationEnd = target.find('/');
    if (generationEnd == std::string_view::npos) return refusal(404);
    const std::string_view generationText = target.substr(0, generationEnd);
    target.remove_prefix(generationEnd + 1);

    // The web view's media requests come from the app's pages; where a peer names another
    // page or origin, it is not the web view asking for the page.
    const auto origin = head->field("origin");
    if (origin && *origin != kPageOrigin) return refusal(403);
    const auto referer = head->field("referer");
    if (referer && referer->substr(0, kPageOrigin.size() + 1) != std::string(kPageOrigin) + "/")
        return refusal(403);

    const auto [activeGeneration, activeRoot] = current();
    if (generationText != std::to_string(activeGeneration)) return refusal(404);
    const auto located = BundleSchemeHandler::locate(activeRoot, std::string(kPageOrigin) + "/" + std::string(target));
    if (!located) return refusal(404);
    std::shared_ptr<RegularFile> file = RegularFile::open(located->path);
    if (!file) return refusal(404);

    std::string fields = "Content-Type: " + located->mimeType + "\r\nAccept-Ranges: bytes\r\n";
    // Only for a page that asked with CORS (crossorigin, Web Audio), and only the app's own.
    if (origin) fields += "Access-Control-Allow-Origin: " + std::string(kPageOrigin) + "\r\nVary: Origin\r\n";
    const std::uint64_t size = file->size();
    const auto range = chooseRange(head->field("range"), size);
    if (range.kind == RangeChoice::Kind::unsatisfiable)
        return refusal(416, fields + "Content-Range: bytes */" + std::to_string(size) + "\r\n");

    int status = 200;
    std::uint64_t first = 0, length = size;
    if (range.kind == RangeChoice::Kind::part) {
        status = 206;
        first = range.first;
        length = range.last - range.first + 1;
        fields += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                  std::to_string(size) + "\r\n";
    }
    LoopbackAnswer answer;
    answer.head = headOf(status, keepAlive, length, fields);
    answer.keepAlive = keepAlive;
    if (head->method == "HEAD") return answer;
    answer.bodyLength = length;
    answer.body = [file, offset = first](char* buffer, std::size_t capacity) mutable -> std::int64_t {
        const auto n = file->readAt(offset, buffer, capacity);
        if (n > 0) offset += static_cast<std::uint64_t>(n);
        return n;
    };
    return answer;
}

MediaServer::MediaServer(Desktop& desktop)
    : MediaServer([updater = BundleUpdater::shared(desktop)] { return updater->activeRoot(); },
                  [&desktop](LoopbackHandler handler) { return desktop.listenOnLoopback(std::move(handler)); }) {}

MediaServer::MediaServer(ActiveRoot activeRoot, const Listen& listen, std::string secret)
    : state_(std::make_shared<State>()) {
    state_->secret = secret.empty() ? randomSecret() : std::move(secret);
    state_->activeRoot = std::move(activeRoot);
    // Without a secret nobody may be served; no listener is started at all.
    if (state_->secret.empty()) return;
    // The handler keeps the state alive by itself: an answer running on a listener thread
    // while the server goes never reads freed memory.
    std::shared_ptr<State> state = state_;
    listener_ = listen([state](std::string_view head) { return state->answer(head); });
    if (listener_) state_->port = listener_->port();
}

MediaServer::~MediaServer() = default;

std::string MediaServer::addressPrefix() {
    if (!listener_) return {};
    const auto generation = state_->current().first;
    return "http://127.0.0.1:" + std::to_string(state_->port.load()) + "/" + state_->secret + "/" +
           std::to_string(generation) + "/";
}

std::string MediaServer::userScript() {
    const std::string prefix = addressPrefix();
    return prefix.empty() ? std::string() : mediaUserScript(prefix);
}

LoopbackAnswer MediaServer::answer(std::string_view requestHead) const { return state_->answer(requestHead); }

}  // namespace quor
