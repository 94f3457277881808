// Audio and video of the app's own bundle played by the real quor under Xvfb: the page's media
// loads reach the bundle through the bundle media source, seek, follow the app scheme's rules
// and follow a switch of bundles.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "backend/harness.h"
#include "platform/gtk/media_source/media_file_request.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

// A mono 16-bit PCM WAV of a 440 Hz tone.
std::string wav(double seconds) {
    const std::uint32_t rate = 8000;
    const auto samples = static_cast<std::uint32_t>(seconds * rate);
    std::string out;
    auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    out += "RIFF";
    put(36 + samples * 2, 4);
    out += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    out += "data";
    put(samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate))), 2);
    return out;
}

// A four-second VP8 clip in WebM, made once per run with GStreamer's own encoder.
const std::string& webmClip() {
    static const std::string clip = [] {
        const fs::path folder = makeTempFolder("clip");
        const fs::path file = folder / "clip.webm";
        int code = -1;
        auto output = capture({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=120", "!",
                               "video/x-raw,width=160,height=120,framerate=30/1", "!", "vp8enc", "deadline=1",
                               "keyframe-max-dist=15", "!", "webmmux", "!", "filesink",
                               "location=" + file.string()},
                              {}, &code);
        EXPECT_EQ(code, 0) << output;
        auto bytes = readFile(file).value_or("");
        fs::remove_all(folder);
        return bytes;
    }();
    return clip;
}

// The probe every test page uses: loads el from src the way how says, waits until it can play
// through, plays until the time moves, seeks to the middle, and says how that went.
const char* kProbe = R"JS(
const settle = (el, ok, bad, ms = 15000) => new Promise((resolve) => {
  const t = setTimeout(() => resolve('timeout:' + ok), ms);
  el.addEventListener(ok, () => { clearTimeout(t); resolve('ok'); }, { once: true });
  if (bad) el.addEventListener(bad, () => { clearTimeout(t); resolve('error' + (el.error ? el.error.code : '')); }, { once: true });
});
async function probe(el) {
  el.muted = true;
  if (el.readyState < 4) {
    const ready = await settle(el, 'canplaythrough', 'error');
    if (ready !== 'ok') return ready;
  }
  el.play().catch(() => {});
  const moved = await new Promise((resolve) => {
    const t = setTimeout(() => resolve('still'), 10000);
    el.addEventListener('timeupdate', function check() {
      if (el.currentTime > 0.2) { clearTimeout(t); el.removeEventListener('timeupdate', check); resolve('ok'); }
    });
  });
  if (moved !== 'ok') return 'time:' + moved;
  el.pause();
  const middle = el.duration / 2;
  el.currentTime = middle;
  const seeked = await settle(el, 'seeked', 'error');
  if (seeked !== 'ok') return 'seek:' + seeked;
  return Math.abs(el.currentTime - middle) < 0.25 ? 'ok' : 'seek-at:' + el.currentTime;
}
const report = (title) => window.webkit.messageHandlers.cvShell.postMessage({ type: 'state', title });
)JS";

class Media : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = quor.home / "bundle";
        writeFile(bundle / "tone.wav", wav(2));
        writeFile(bundle / "media" / "clip.webm", webmClip());
    }

    void page(const std::string& body) {
        writeFile(bundle / "index.html",
                  "<!doctype html><meta charset=utf-8><body>" + body + "<script>" + kProbe + "</script>");
    }
    // Runs quor on the bundle and waits for the page's verdict.
    ::testing::AssertionResult reports(const std::string& expected, std::chrono::seconds timeout = 90s) {
        if (quor.extraEnvironment.contains("QUOR_DATA_DIR")) quor.start({});
        else quor.start({"--bundle", bundle.string()});
        if (quor.waitForTitle(expected, timeout)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "title: " << quor.windowTitle().value_or("<no window>") << "\n"
                                             << quor.log();
    }

    Quor quor;
    fs::path bundle;
};

TEST_F(Media, AudioAndVideoPlayAndSeekHoweverTheirSourceIsGiven) {
    page(R"(<audio id=markup src="tone.wav" preload=auto></audio>
      <video id=children preload=auto><source src="missing.webm" type="video/webm"><source src="media/clip.webm" type="video/webm"></video>
      <script type=module>
        const made = (kind, set) => { const el = document.createElement(kind); set(el); document.body.append(el); return el; };
        const results = [];
        results.push('attribute:' + await probe(document.getElementById('markup')));
        results.push('source:' + await probe(document.getElementById('children')));
        results.push('property:' + await probe(made('audio', (el) => { el.src = 'tone.wav'; })));
        results.push('absolute:' + await probe(made('video', (el) => el.setAttribute('src', 'corvane://app/media/clip.webm'))));
        results.push('constructor:' + await probe(new Audio('./tone.wav')));
        // Set after the page has loaded, on an element that already played something else.
        const later = made('video', (el) => { el.src = 'media/clip.webm'; });
        await probe(later);
        later.src = 'tone.wav';
        results.push('later:' + await probe(later));
        // The page reads back its own addresses.
        results.push('seen:' + later.src + ',' + later.currentSrc + ',' + document.getElementById('markup').getAttribute('src'));
        report(results.join(' '));
      </script>)");
    EXPECT_TRUE(reports("attribute:ok source:ok property:ok absolute:ok constructor:ok later:ok "
                        "seen:corvane://app/tone.wav,corvane://app/tone.wav,tone.wav"));
}

// What the app scheme refuses, the media player cannot reach either: a path that climbs out
// by an encoded ".." and a symbolic link that leads out of the bundle.
TEST_F(Media, MediaOutsideTheBundleFailsAsThroughTheScheme) {
    writeFile(quor.home / "outside.wav", wav(1));
    fs::create_symlink(quor.home / "outside.wav", bundle / "leak.wav");
    fs::create_directories(bundle / "sub");
    page(R"(<script type=module>
        const results = [];
        for (const path of ['sub/..%2f..%2foutside.wav', 'leak.wav']) {
          const scheme = await fetch(path).then(() => 'served', () => 'refused');
          const el = new Audio(path);
          results.push(scheme + ':' + await probe(el));
        }
        results.push('inside:' + await probe(new Audio('tone.wav')));
        report(results.join(' '));
      </script>)");
    EXPECT_TRUE(reports("refused:error4 refused:error4 inside:ok"));
}

// The media socket hands files to this user's processes alone, and only files the app scheme
// would serve: asked as a web process asks, with the real client of the bundle media source.
TEST_F(Media, TheMediaSocketServesOnlyTheUserAndOnlyTheBundle) {
    writeFile(quor.home / "outside.wav", wav(1));
    fs::create_directories(bundle / "sub");
    // What a killed host leaves behind goes; a live process's folder stays.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path runtime = quor.environment().at("XDG_RUNTIME_DIR");
    writeFile(runtime / ("quor-media-" + std::to_string(gone)) / "socket", "");
    writeFile(runtime / ("quor-media-" + std::to_string(::getpid())) / "socket", "");
    page(R"(<script type=module>report('played:' + await probe(new Audio('tone.wav')));</script>)");
    ASSERT_TRUE(reports("played:ok"));
    EXPECT_FALSE(fs::exists(runtime / ("quor-media-" + std::to_string(gone))));
    EXPECT_TRUE(fs::exists(runtime / ("quor-media-" + std::to_string(::getpid()))));

    // In the user's runtime folder, named after quor-host, which took the launcher's process.
    const std::string socket = (runtime / ("quor-media-" + std::to_string(quor.pid())) / "socket").string();
    ASSERT_TRUE(fs::is_socket(socket)) << socket;
    struct stat folder{};
    ASSERT_EQ(::stat(fs::path(socket).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::getuid());

    auto contentFor = [&](const std::string& address) -> std::optional<std::string> {
        const int fd = media_socket::requestMediaFile(socket.c_str(), address);
        if (fd < 0) return std::nullopt;
        std::string content;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return content;
    };
    EXPECT_EQ(contentFor("corvane://app/tone.wav"), readFile(bundle / "tone.wav"));
    EXPECT_EQ(contentFor("corvane://app/sub/..%2f..%2foutside.wav"), std::nullopt);
    EXPECT_EQ(contentFor("corvane://app/missing.wav"), std::nullopt);
    EXPECT_EQ(contentFor("file://" + (quor.home / "outside.wav").string()), std::nullopt);

    // Another local user cannot even connect. Only root can become another user to try it.
    if (::geteuid() != 0) GTEST_SKIP() << "not root: the other-user case needs setuid";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(media_socket::requestMediaFile(socket.c_str(), "corvane://app/tone.wav") < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A peer that sends its request a byte at a time holds up no other player, and is hung up on
// long before it is done, however steadily it goes on.
TEST_F(Media, ATricklingPeerHoldsUpNoOtherPlayer) {
    page(R"(<script type=module>report('ready');</script>)");
    ASSERT_TRUE(reports("ready"));
    const fs::path runtime = quor.environment().at("XDG_RUNTIME_DIR");
    const std::string path = (runtime / ("quor-media-" + std::to_string(quor.pid())) / "socket").string();
    ASSERT_TRUE(waitFor([&] { return fs::is_socket(path); }, 20s)) << path;

    const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "corvane://app/tone.wav\n";
    std::atomic<std::size_t> sent = 0;
    std::thread trickle([&] {
        for (std::size_t i = 0; i < request.size(); ++i) {
            pollfd hungUp{slow, POLLIN, 0};
            if (::poll(&hungUp, 1, 0) > 0) return;  // the host closed the connection
            if (::send(slow, request.data() + i, 1, MSG_NOSIGNAL) != 1) return;
            sent = i + 1;
            std::this_thread::sleep_for(500ms);
        }
    });
    ASSERT_TRUE(waitFor([&] { return sent >= 2; }, 10s));

    // Another player, meanwhile, gets its file while the slow peer is still connected.
    const int fd = media_socket::requestMediaFile(path.c_str(), "corvane://app/tone.wav");
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    pollfd hungUp{slow, POLLIN, 0};
    EXPECT_EQ(::poll(&hungUp, 1, 0), 0) << "answered only after the slow peer was done with";

    trickle.join();
    EXPECT_LT(sent, request.size()) << "the slow peer was served to its end";
    ::close(slow);
}

// A downloaded bundle that never confirms its start plays its own tone; after the fallback to
// the built-in bundle, the file of the same name is the built-in one.
TEST_F(Media, AfterASwitchOfBundlesTheNewBundlesFilePlays) {
    // The bundle as an installed host's built-in one: a folder given with --bundle is never
    // replaced by a download.
    const fs::path data = quor.home / "data";
    fs::create_directories(data);
    fs::rename(bundle, data / "WebBundle");
    bundle = data / "WebBundle";
    quor.extraEnvironment["QUOR_DATA_DIR"] = data.string();
    const fs::path downloaded = quor.bundlesFolder() / "7";
    writeFile(downloaded / "tone.wav", wav(1));
    writeFile(downloaded / ".ready", "7\n");
    writeFile(downloaded / "index.html", std::string("<!doctype html><script>") + kProbe + R"(</script>
      <script type=module>
        const el = new Audio('tone.wav');
        localStorage.setItem('downloaded', (await probe(el)) + ':' + el.duration);
      </script>)");
    page(R"(<script type=module>
        const el = new Audio('tone.wav');
        report('downloaded ' + localStorage.getItem('downloaded') + ' built-in ' + (await probe(el)) + ':' + el.duration);
      </script>)");
    EXPECT_TRUE(reports("downloaded ok:1 built-in ok:2", 120s));
}

}  // namespace
}  // namespace quor::backend
