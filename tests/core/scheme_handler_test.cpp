#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bundle/mime_types.h"
#include "common/file_read.h"
#include "bundle/scheme_handler.h"
#include "fixture.h"

namespace quor::testing {
namespace {

class SchemeHandler : public CoreTest {
protected:
    SchemeHandler() {
        auto b = root / "WebBundle";
        writeFile(b / "index.html", "<h1>home</h1>");
        writeFile(b / "assets" / "app.JS", "export {}");
        writeFile(b / "assets" / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        writeFile(b / "data" / "book.bin", "bin");
        writeFile(b / "NOTICE", "plain");
        writeFile(b / "my file.css", "p{}");
        writeFile(b / "sub" / "index.html", "<h1>sub</h1>");
        writeFile(root / "secret.txt", "outside");
        fs::create_symlink(root / "secret.txt", b / "leak.txt");
        fs::create_symlink(b / "assets" / "app.JS", b / "alias.js");
        launch();
    }
};

// A big file is not read on the main thread: it comes open, and the web view reads it as the
// page takes it in. It is the file the path named when the request came, even if the path is
// given another file before the page has read it all (an update being adopted, say).
TEST_F(SchemeHandler, ABigFileComesOpenAndStaysTheFileThatWasAskedFor) {
    const auto bundle = root / "WebBundle";
    const std::string big(BundleSchemeHandler::kLargestReadAtOnce + 1, 'b');
    writeFile(bundle / "big.js", big);
    auto reply = page().request("corvane://app/big.js");
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(reply.body.empty());
    ASSERT_TRUE(reply.file);
    EXPECT_EQ(reply.expectedLength, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(reply.mimeType, "text/javascript");

    writeFile(bundle / "big.js.new", "replaced");
    fs::rename(bundle / "big.js.new", bundle / "big.js");
    EXPECT_EQ(readWholeFile(*reply.file), big);

    // One byte less is read at once, as every small file is.
    writeFile(bundle / "edge.js", std::string(BundleSchemeHandler::kLargestReadAtOnce, 'e'));
    auto edge = page().request("corvane://app/edge.js");
    EXPECT_FALSE(edge.file);
    EXPECT_EQ(edge.body.size(), BundleSchemeHandler::kLargestReadAtOnce);
}

TEST_F(SchemeHandler, ServesFilesWithTheirContentType) {
    struct Case {
        const char* url;
        const char* mime;
        const char* body;
    } cases[] = {
        {"corvane://app/", "text/html", "<h1>home</h1>"},
        {"corvane://app", "text/html", "<h1>home</h1>"},
        {"corvane://app/index.html", "text/html", "<h1>home</h1>"},
        {"corvane://app/index.html?v=2#top", "text/html", "<h1>home</h1>"},
        {"corvane://other/index.html", "text/html", "<h1>home</h1>"},
        {"corvane://app/assets/app.JS", "text/javascript", "export {}"},
        {"corvane://app/data/book.bin", "application/octet-stream", "bin"},
        {"corvane://app/NOTICE", "application/octet-stream", "plain"},
        {"corvane://app/my%20file.css", "text/css", "p{}"},
        {"corvane://app/sub/index.html", "text/html", "<h1>sub</h1>"},
        {"corvane://app/alias.js", "text/javascript", "export {}"},  // a link that stays inside
    };
    for (const auto& c : cases) {
        auto reply = page().request(c.url);
        ASSERT_TRUE(reply.ok) << c.url;
        EXPECT_EQ(reply.mimeType, c.mime) << c.url;
        EXPECT_EQ(reply.body, c.body) << c.url;
        EXPECT_EQ(reply.expectedLength, static_cast<std::int64_t>(reply.body.size())) << c.url;
        EXPECT_EQ(reply.textEncoding, "utf-8") << c.url;
    }
}

TEST_F(SchemeHandler, BinaryFilesAreSentWholeAsUtf8Labelled) {
    auto reply = page().request("corvane://app/assets/logo.png");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.mimeType, "image/png");
    EXPECT_EQ(reply.body.size(), 10u);
    EXPECT_EQ(reply.expectedLength, 10);
    EXPECT_EQ(reply.textEncoding, "utf-8");
}

TEST_F(SchemeHandler, EveryFailureIsFileDoesNotExist) {
    const char* urls[] = {
        "corvane://app/missing.png",
        "corvane://app/assets/",             // a folder, no index of it
        "corvane://app/assets",
        "corvane://app/../secret.txt",
        "corvane://app/assets/../../secret.txt",
        "corvane://app/%2e%2e/secret.txt",
        "corvane://app/%2E%2E/secret.txt",
        "corvane://app/assets/..%2f..%2fsecret.txt",
        "corvane://app/%2e%2e%2fsecret.txt",
        "corvane://app/assets%2fapp.JS",     // an encoded slash is not a separator
        "corvane://app/index.html%00.png",
        "corvane://app/bad%zzescape",
        "corvane://app/trailing%2",
        "corvane://app/leak.txt",            // a link that leads out of the bundle
    };
    for (const char* url : urls) {
        auto reply = page().request(url);
        EXPECT_FALSE(reply.ok) << url;
        EXPECT_EQ(reply.errorCode, -1100) << url;
        EXPECT_TRUE(reply.body.empty()) << url;
    }
}

// A FIFO would hold the main thread until some writer opened it. The helper thread plays that
// writer after two seconds, so a fault shows as a slow answer instead of a hung test.
TEST_F(SchemeHandler, AFifoIsRefusedAtOnce) {
    const auto fifo = root / "WebBundle" / "pipe.js";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> answered{false};
    std::thread writer([&] {
        for (int i = 0; i < 200 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (answered) return;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    auto reply = page().request("corvane://app/pipe.js");
    const auto took = std::chrono::steady_clock::now() - start;
    answered = true;
    writer.join();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.errorCode, -1100);
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

TEST(MimeTypes, TableByLowerCasedExtension) {
    struct Case {
        const char* ext;
        const char* type;
    } cases[] = {
        {"html", "text/html"},         {"HTML", "text/html"},          {"js", "text/javascript"},
        {"mjs", "text/javascript"},    {"css", "text/css"},            {"json", "application/json"},
        {"map", "application/json"},   {"svg", "image/svg+xml"},       {"png", "image/png"},
        {"PNG", "image/png"},          {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},        {"woff2", "font/woff2"},        {"woff", "font/woff"},
        {"mp4", "video/mp4"},          {"wav", "audio/wav"},           {"pdf", "application/pdf"},
        {"htm", "application/octet-stream"}, {"txt", "application/octet-stream"},
        {"ico", "application/octet-stream"}, {"wasm", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mimeType(c.ext), c.type) << c.ext;
}

}  // namespace
}  // namespace quor::testing
