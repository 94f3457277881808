// The media listener's answers, driven with request heads as a peer would send them; the
// socket itself is the backend's.
#include "fixture.h"
#include "media/byte_range.h"
#include "media/media_server.h"

namespace quor::testing {
namespace {

// The heads below spell this port as text in their Host fields, so a new value here has to be
// carried into them too, or the listener and the requests no longer agree.
constexpr int kPort = 4711;
// The refusal table depends on the length: its wrong secret is 64 times 'b', equal in length and
// different in content, and its shorter one is this value less one character.
const std::string kSecret(64, 'a');

// Stands in for the socket. The server needs a port to build its addresses, and the factory in the
// fixture drops the handler it is given, so requests arrive only through direct calls of answer().
class FixedPortListener final : public LoopbackListener {
public:
    int port() const override { return kPort; }
};

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    bool keepAlive = false;

    // Matches a complete field line, with the line ends on both sides. "Content-Length: 1" is
    // therefore not found in a head that says "Content-Length: 10", and a field without a CRLF
    // after it does not count.
    bool has(const std::string& field) const { return head.find("\r\n" + field + "\r\n") != std::string::npos; }
};

class MediaListener : public ::testing::Test {
protected:
    // Lays out a bundle with a real file outside it. Both links sit inside the bundle, but
    // leak.wav leads to secret.wav outside and alias.wav to tone.wav inside, so the tests can tell
    // a link that leaves from one that stays.
    MediaListener() : folder(makeTempFolder()), bundle(folder / "bundle") {
        writeFile(bundle / "tone.wav", "0123456789");
        writeFile(bundle / "clips" / "my clip.webm", "webm");
        writeFile(folder / "secret.wav", "outside");
        fs::create_symlink(folder / "secret.wav", bundle / "leak.wav");
        fs::create_symlink(bundle / "tone.wav", bundle / "alias.wav");
        // The server gets a function, not a path, and the function reads the member at each call.
        // A test switches bundles just by assigning to bundle.
        server = std::make_unique<MediaServer>([this] { return bundle; },
                                               [](LoopbackHandler) { return std::make_unique<FixedPortListener>(); },
                                               kSecret);
    }
    ~MediaListener() override {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        // Links are removed themselves, not followed.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The path of a file under the current prefix, as the page's script makes it.
    std::string pathOf(const std::string& file) {
        // Asked afresh on each call, so the path carries the generation that is current at that
        // moment. Keep the result in a variable to hold on to an older one.
        const std::string prefix = server->addressPrefix();
        return prefix.substr(prefix.find('/', std::string("http://").size())) + file;
    }

    Reply send(const std::string& head) {
        auto answer = server->answer(head);
        Reply reply;
        reply.head = answer.head;
        // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
        // Anything but digits there makes stoi throw, which fails the test.
        reply.status = std::stoi(answer.head.substr(9, 3));
        reply.keepAlive = answer.keepAlive;
        // In small pieces, as the listener streams a file.
        char piece[3];
        // Asks for what is left, three bytes at most: a body of ten bytes comes as 3, 3, 3 and 1.
        // A source that ends early breaks the loop and leaves a short body for the test to
        // compare.
        while (reply.body.size() < answer.bodyLength) {
            const auto n = answer.body(piece, std::min<size_t>(sizeof piece, answer.bodyLength - reply.body.size()));
            if (n <= 0) break;
            reply.body.append(piece, static_cast<size_t>(n));
        }
        return reply;
    }

    // Each entry in fields must bring its own CRLF, because the CRLF added at the end is the empty
    // line that closes the head.
    Reply get(const std::string& target, const std::string& fields = "", const std::string& method = "GET") {
        return send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n" + fields + "\r\n");
    }

    // The order of declaration counts: bundle is initialised from folder, so folder has to come
    // first.
    fs::path folder, bundle;
    std::unique_ptr<MediaServer> server;
};

TEST_F(MediaListener, TheScriptsPrefixNamesTheListenerTheSecretAndTheGeneration) {
    EXPECT_EQ(server->addressPrefix(), "http://127.0.0.1:4711/" + kSecret + "/1/");
    // The quotes are part of the search, so the script must hold the prefix as a complete string
    // literal, ending right after the generation.
    EXPECT_NE(server->userScript().find("\"http://127.0.0.1:4711/" + kSecret + "/1/\""), std::string::npos);
}

TEST_F(MediaListener, ServesWholeFilesAndSingleRangesFromTheFile) {
    // The file has ten bytes, so its last position is 9. "7-100" is cut to 7-9, "-3" means the
    // last three bytes, and "-30" reaches back past the start and gives all ten, still as 206.
    // "10-" begins one past the end and is 416.
    struct Case {
        const char* range;  // empty: no Range field
        int status;
        const char* body;
        const char* contentRange;  // empty: none
    } cases[] = {
        {"", 200, "0123456789", ""},
        {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
        {"bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"bytes=7-100", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},  // several ranges: the whole file, as HTTP allows
        {"bytes=5-2", 200, "0123456789", ""},      // malformed ranges are ignored
        {"items=0-3", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        const std::string range = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        auto reply = get(pathOf("tone.wav"), range);
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.body, c.body) << c.range;
        if (*c.contentRange) {
            EXPECT_TRUE(reply.has(std::string("Content-Range: ") + c.contentRange)) << reply.head;
        } else {
            EXPECT_EQ(reply.head.find("Content-Range"), std::string::npos) << reply.head;
        }
        // Compares the announced length with the bytes that really came out of the body function;
        // for 416 both are 0.
        EXPECT_TRUE(reply.has("Content-Length: " + std::to_string(reply.body.size()))) << reply.head;
        EXPECT_TRUE(reply.has("Cache-Control: no-store")) << reply.head;
        if (c.status != 416) EXPECT_TRUE(reply.has("Accept-Ranges: bytes")) << reply.head;
        EXPECT_EQ(reply.keepAlive, c.status != 416) << c.range;
    }
}

TEST_F(MediaListener, ContentTypesAndPathsFollowTheAppScheme) {
    auto wav = get(pathOf("tone.wav?v=2"));
    EXPECT_TRUE(wav.has("Content-Type: audio/wav")) << wav.head;
    auto webm = get(pathOf("clips/my%20clip.webm"));  // no row for webm in the table
    EXPECT_EQ(webm.body, "webm");
    EXPECT_TRUE(webm.has("Content-Type: application/octet-stream")) << webm.head;
    auto alias = get(pathOf("alias.wav"));  // a link that stays inside
    EXPECT_EQ(alias.body, "0123456789");

    // The length is the one a GET would announce, yet send() must collect nothing.
    auto head = get(pathOf("tone.wav"), "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.has("Content-Length: 10")) << head.head;
    EXPECT_EQ(head.body, "");
}

TEST_F(MediaListener, RefusesWhatTheWebViewWouldNotAsk) {
    // The same path is served with 200 in the tests above, so a refusal of a row that uses it
    // comes from what that row changes.
    const std::string good = pathOf("tone.wav");
    const std::string otherSecret = "/" + std::string(64, 'b') + "/1/tone.wav";
    struct Case {
        const char* why;
        std::string head;
        int status;
    } cases[] = {
        {"unreadable", "nonsense\r\n\r\n", 400},
        {"no secret", "GET /tone.wav HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"secret only", "GET /" + kSecret + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"wrong secret", "GET " + otherSecret + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"shorter secret", "GET /" + kSecret.substr(1) + "/1/tone.wav HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"no generation", "GET /" + kSecret + "/tone.wav HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"other generation", "GET /" + kSecret + "/2/tone.wav HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"other origin", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: https://example.com\r\n\r\n", 403},
        {"null origin", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: null\r\n\r\n", 403},
        {"other referrer", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nReferer: http://127.0.0.1:4711/\r\n\r\n", 403},
        {"look-alike referrer", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nReferer: corvane://app.evil/\r\n\r\n", 403},
        {"other host name", "GET " + good + " HTTP/1.1\r\nHost: evil.example:4711\r\n\r\n", 403},
        {"no host", "GET " + good + " HTTP/1.1\r\n\r\n", 403},
        {"two hosts", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nHost: 127.0.0.1:4711\r\n\r\n", 400},
        {"POST", "POST " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 405},
        {"a body", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nContent-Length: 4\r\n\r\n", 400},
        {"chunked body", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"bare LF", "GET " + good + " HTTP/1.1\nHost: 127.0.0.1:4711\r\n\r\n", 400},
        {"folded field", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n x\r\n\r\n", 400},
        {"HTTP/2", "GET " + good + " HTTP/2\r\nHost: 127.0.0.1:4711\r\n\r\n", 400},
        {"absolute target", "GET http://127.0.0.1:4711" + good + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 400},
        {"climbs out", "GET " + pathOf("../secret.wav") + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"climbs out encoded", "GET " + pathOf("%2e%2e/secret.wav") + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"link out", "GET " + pathOf("leak.wav") + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"missing", "GET " + pathOf("gone.wav") + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
        {"folder", "GET " + pathOf("clips/") + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", 404},
    };
    for (const auto& c : cases) {
        auto reply = send(c.head);
        EXPECT_EQ(reply.status, c.status) << c.why << "\n" << reply.head;
        EXPECT_EQ(reply.body, "") << c.why;
        EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos) << c.why;
        // The connection ends with the refusal.
        EXPECT_FALSE(reply.keepAlive) << c.why;
        EXPECT_TRUE(reply.has("Connection: close")) << c.why;
    }
}

TEST_F(MediaListener, TheAppsOwnPageMayAskWithCors) {
    // The referrer carries a path behind the app's origin and is accepted; the origin comes back
    // word for word in the answer.
    auto reply = get(pathOf("tone.wav"), "Origin: corvane://app\r\nReferer: corvane://app/index.html\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.has("Access-Control-Allow-Origin: corvane://app")) << reply.head;
}

TEST_F(MediaListener, ConnectionCloseAndHttp10EndTheConnection) {
    EXPECT_FALSE(get(pathOf("tone.wav"), "Connection: close\r\n").keepAlive);
    // Written out because get() puts HTTP/1.1 in its request line. No Connection field is sent:
    // the version alone ends the connection.
    EXPECT_FALSE(send("GET " + pathOf("tone.wav") + " HTTP/1.0\r\nHost: 127.0.0.1:4711\r\n\r\n").keepAlive);
}

// After a switch of bundles an address of the earlier page names nothing, and the file of the
// same name comes from the new bundle under the new generation.
TEST_F(MediaListener, ASwitchOfBundlesStartsANewGeneration) {
    const std::string before = pathOf("tone.wav");
    const fs::path next = folder / "next";
    writeFile(next / "tone.wav", "next");
    bundle = next;
    // The new bundle has a tone.wav too, so it is the old generation that gets the 404. No new
    // prefix has been asked for yet, so answer() has to notice the switch by itself.
    EXPECT_EQ(get(before).status, 404);
    const std::string after = pathOf("tone.wav");
    EXPECT_NE(after, before);
    EXPECT_EQ(get(after).body, "next");
}

TEST(ByteRange, EmptyFilesHaveNoRangeToServe) {
    // With a size of 0 there is no position 0, so even "0-" and a suffix find nothing, while a
    // request without a range is still served as a whole.
    EXPECT_EQ(chooseRange("bytes=0-", 0).kind, RangeChoice::Kind::unsatisfiable);
    EXPECT_EQ(chooseRange("bytes=-5", 0).kind, RangeChoice::Kind::unsatisfiable);
    EXPECT_EQ(chooseRange(std::nullopt, 0).kind, RangeChoice::Kind::whole);
    // A position too large for 64 bits is past the end, not a wrapped small number.
    EXPECT_EQ(chooseRange("bytes=99999999999999999999999-", 10).kind, RangeChoice::Kind::unsatisfiable);
    // An oversized end is cut to the last byte. Both ends are inclusive, so 2 to 9 covers eight
    // bytes.
    EXPECT_EQ(chooseRange("bytes=2-99999999999999999999999", 10), (RangeChoice{RangeChoice::Kind::part, 2, 9}));
}

// The delegate gives the page the script at launch, and a fresh generation with every reload
// that follows a switch of bundles.
TEST_F(CoreTest, TheStartPageGetsTheMediaScriptAndANewGenerationAfterASwitch) {
    // Looks the script up again on each call, since the page's list may have been replaced in
    // between. With no match it returns an empty string, which makes the searches below fail.
    auto mediaScript = [&]() -> std::string {
        for (const auto& script : page().userScripts)
            if (script.source.find("http://127.0.0.1:") != std::string::npos) return script.source;
        return {};
    };
    launch();
    // The quote after the slash ties the match to the end of the prefix. Without this starting
    // point the later "/2/" would not prove a step.
    ASSERT_NE(mediaScript().find("/1/\""), std::string::npos) << mediaScript();
    installBuild(51);
    // The build has to be adopted before the caches are cleared, as that call is the reload under
    // test. The queue is then drained so that any work left waiting is done before the script is
    // read.
    ASSERT_TRUE(updater()->adoptNewestReady());
    delegate->clearWebCaches();
    desktop.runUntilIdle();
    EXPECT_NE(mediaScript().find("/2/\""), std::string::npos) << mediaScript();
    // A change of title-bar mode keeps the script.
    toggleTitleBar();
    EXPECT_NE(mediaScript().find("/2/\""), std::string::npos);
}

}  // namespace
}  // namespace quor::testing
