// Which files the web view's media players get: the app scheme's rules, the app's own origin,
// regular files only, and the bundle active at the moment each player asks.
#include "fixture.h"
#include "media/media_file_server.h"

namespace quor::testing {
namespace {

// The whole content of what open handed out, read through the descriptor as a player reads it.
std::string contentOf(const std::unique_ptr<RegularFile>& file) {
    std::string content(file->size(), '\0');
    if (file->readAt(0, content.data(), content.size()) != static_cast<std::int64_t>(content.size())) return "<short>";
    return content;
}

TEST(MediaFileServer, OpensWhatTheAppSchemeWouldServeAndNothingElse) {
    const fs::path folder = makeTempFolder(), bundle = folder / "bundle";
    writeFile(bundle / "tone.wav", "tone");
    writeFile(bundle / "clips" / "my clip.webm", "clip");
    writeFile(folder / "secret.wav", "outside");
    fs::create_symlink(folder / "secret.wav", bundle / "leak.wav");
    fs::create_symlink(bundle / "tone.wav", bundle / "alias.wav");
    fs::create_directories(bundle / "folder.webm");
    ::mkfifo((bundle / "pipe.wav").c_str(), 0600);

    const struct {
        const char* address;
        const char* content;  // nullptr: refused
    } cases[] = {
        {"corvane://app/tone.wav", "tone"},
        {"corvane://app/clips/my%20clip.webm", "clip"},
        {"corvane://app/./clips/../tone.wav", nullptr},       // ".." is refused, as by the scheme
        {"corvane://app/tone.wav?v=2#t=1", "tone"},            // query and fragment name no file
        {"corvane://app/alias.wav", "tone"},                   // a link inside the bundle
        {"corvane://app/leak.wav", nullptr},                   // a link out of it
        {"corvane://app/clips/..%2f..%2fsecret.wav", nullptr}, // an encoded climb
        {"corvane://app/missing.wav", nullptr},
        {"corvane://app/folder.webm", nullptr},
        {"corvane://app/pipe.wav", nullptr},                   // refused without waiting on it
        {"corvane://elsewhere/tone.wav", nullptr},             // not the app's origin
        {"file:///tmp/tone.wav", nullptr},
        {"http://127.0.0.1/tone.wav", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto file = MediaFileServer::open(bundle, c.address);
        if (!c.content) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(contentOf(file), c.content);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The delegate serves from launch on, and each request opens the file of the bundle active at
// that moment: after a switch, the same name is the new bundle's file.
class MediaFiles : public CoreTest {};

TEST_F(MediaFiles, PlayersGetTheActiveBundlesFileFromLaunchOn) {
    writeFile(root / "WebBundle" / "tone.wav", "built-in");
    launch();
    ASSERT_TRUE(desktop.mediaFileHandler);
    auto before = desktop.mediaFileHandler("corvane://app/tone.wav");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(contentOf(before), "built-in");

    installBuild(51);
    writeFile(bundles() / "51" / "tone.wav", "downloaded");
    ASSERT_TRUE(updater()->adoptNewestReady());
    auto after = desktop.mediaFileHandler("corvane://app/tone.wav");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(contentOf(after), "downloaded");
    // A player that opened the file before the switch keeps reading what it opened.
    EXPECT_EQ(contentOf(before), "built-in");
}

}  // namespace
}  // namespace quor::testing
