// How the core's costs grow with the work: each workload at sizes ten times apart, and per
// size the cost per unit beside the smallest size's (the ratio; linear or better is <= 1.5).
// The core runs without a window, on a desktop whose queue and main thread are run step by
// step here, so every task the core posts to the main thread is timed on its own: the longest
// one is printed against one frame (16 ms).
//
//   scaling_bench [CSV] [--quick] [--big]   CSV: where the table is written as well (default
//   scaling.csv beside the binary). --quick: the two smaller sizes of each workload only, and
//   a tenth of the long day. --big: also the bundle of 500 MB (a few minutes more, 2.5 GB of
//   disk for a while). --only WORKLOAD: one of store, library, bundles, install, big, day.
//
// Workloads:
//   store    entries of 1 KB: put and get (message to reply, medians), launch to the first
//            reply (the journal's recovery included), the same after a killed process left a
//            tenth of the entries in the journal, and the process's memory per entry.
//   library  projects with three rotated backups each: listing (the project index and the
//            projects folder), opening a project file as the desktop hands it over, saving
//            with rotation ("vellWrite" then "vellBackup"), choosing the library folder.
//   bundles  files in a bundle: pruning an old build folder, the first load of the page
//            through the app scheme, a request for one file among them, and the update
//            install of a build in which a tenth of the files changed (served by nginx over
//            HTTPS on 127.0.0.1), from the built-in and from a downloaded bundle, each against
//            the least work that gives the same files.
//   500 MB   (--big) one bundle of about 500 MB: its install against the least work, the
//            prune of it as the old build, the first load of the page and of a 100 MB file.
//   long day 10^6 store messages and 10^4 page reloads in one process: the resident set
//            after the warm-up (10^4 messages) and at 10^5 and 10^6, and the cost per message
//            and per reload in each span.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backend/nginx_server.h"
#include "median.h"
#include "quiet_desktop.h"
#include "update_pair.h"
#include "bundle/bundle_updater.h"
#include "bundle/scheme_handler.h"
#include "common/file_read.h"
#include "common/folder_listing.h"
#include "common/json_file_defaults.h"
#include "common/utf8.h"
#include "platform/desktop.h"
#include "platform/gtk/soup_http.h"
#include "store/key_value_store.h"
#include "store/project_index.h"
#include "store/store_bridge.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The queue and the main thread both hold their tasks until pump() runs them: first what the
// queue has, then what reached the main thread, until neither has anything left. Each main
// thread task is timed alone; mainCall times a call the platform makes on the main thread
// (a script message, a scheme request). The clock moves a minute per reading, so backups made
// one after another get names of their own.
class SteppedDesktop final : public QuietDesktop {
public:
    explicit SteppedDesktop(fs::path root)
        : root_(std::move(root)), defaults_(root_ / "defaults.json"), builtIn(root_ / "WebBundle") {}

    class SteppedQueue final : public SerialQueue {
    public:
        ~SteppedQueue() override { run(); }
        void submit(std::function<void()> task) override { tasks.push_back(std::move(task)); }
        bool run() {
            bool ran = false;
            while (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                task();
                ran = true;
            }
            return ran;
        }
        std::deque<std::function<void()>> tasks;
    };

    void pump() {
        for (bool busy = true; busy;) {
            busy = false;
            for (auto* queue : queues_) busy = queue->run() || busy;
            // Transfers complete on a thread of their own in the host, not the main thread.
            while (!http_.empty()) {
                auto [request, completion] = std::move(http_.front());
                http_.pop_front();
                completion(gtk::SoupHttpClient::perform(request));
                busy = true;
            }
            while (!main_.empty()) {
                auto task = std::move(main_.front());
                main_.pop_front();
                mainCall(task);
                busy = true;
            }
        }
    }
    template <class Fn>
    void mainCall(Fn&& fn) {
        const auto start = Clock::now();
        fn();
        longestMainTask = std::max(longestMainTask, msSince(start));
    }
    double longestMainTask = 0;
    std::optional<fs::path> folderChoice;
    UpdateSettings updates;
    // An install keeps to its deadline by the wall clock; elsewhere each reading is a minute on.
    bool wallClock = false;

    void post(std::function<void()> fn) override { main_.push_back(std::move(fn)); }
    std::unique_ptr<SerialQueue> makeSerialQueue(const std::string&) override {
        auto queue = std::make_unique<SteppedQueue>();
        queues_.push_back(queue.get());
        return std::unique_ptr<SerialQueue>(new Owned(std::move(queue), queues_));
    }
    fs::path applicationSupportFolder() const override { return root_ / "data"; }
    fs::path builtInBundleFolder() const override { return builtIn; }
    UserDefaults& defaults() override { return defaults_; }
    double now() const override {
        if (wallClock)
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return 1700000000 + 60.0 * minutes_++;
    }
    UpdateSettings updateSettings() const override { return updates; }
    void httpRequest(const HttpRequest& request, std::function<void(HttpResult)> completion) override {
        http_.emplace_back(request, std::move(completion));
    }
    void chooseFolder(const FolderPanelOptions&, std::function<void(std::optional<fs::path>)> done) override {
        post([done = std::move(done), folder = folderChoice] { done(folder); });
    }

    std::optional<std::string> hostBuildString() const override { return "100"; }

private:
    // The core's handle on a queue: destroying it runs what is left and unregisters it.
    class Owned final : public SerialQueue {
    public:
        Owned(std::unique_ptr<SteppedQueue> queue, std::vector<SteppedQueue*>& list)
            : queue_(std::move(queue)), list_(list) {}
        ~Owned() override {
            queue_->run();
            list_.erase(std::find(list_.begin(), list_.end(), queue_.get()));
        }
        void submit(std::function<void()> task) override { queue_->submit(std::move(task)); }

    private:
        std::unique_ptr<SteppedQueue> queue_;
        std::vector<SteppedQueue*>& list_;
    };

    fs::path root_;
    JsonFileDefaults defaults_;
    std::vector<SteppedQueue*> queues_;
    std::deque<std::function<void()>> main_;
    std::deque<std::pair<HttpRequest, std::function<void(HttpResult)>>> http_;
    mutable long minutes_ = 0;

public:
    fs::path builtIn;
};

// One message from the page, answered: the time from the message to its reply, in ms.
double roundTrip(SteppedDesktop& desktop, StoreBridge& bridge, Json body, Json* reply = nullptr) {
    const auto start = Clock::now();
    bool answered = false;
    desktop.mainCall([&] {
        bridge.didReceiveScriptMessage(ScriptMessage{"cvStore", std::move(body)}, [&](const Json& r) {
            answered = true;
            if (reply) *reply = r;
        });
    });
    desktop.pump();
    const double ms = msSince(start);
    if (!answered) {
        std::fprintf(stderr, "a message went unanswered\n");
        std::exit(1);
    }
    return ms;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

fs::path makeRoot() {
    std::string pattern = (fs::temp_directory_path() / "quor-scaling-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::exit(1);
    return pattern;
}

// One measured cost at one size: per unit in microseconds; longest main-thread task in ms.
struct Row {
    std::string workload, measure, unit;
    long size;
    double perUnitUs;
    double longestMainMs;
};
std::vector<Row> rows;

void record(const std::string& workload, const std::string& measure, const std::string& unit, long size,
            double totalUs, long units, double longestMainMs) {
    rows.push_back({workload, measure, unit, size, totalUs / units, longestMainMs});
}

const std::string kValue(1024, 'v');
long residentAtStart = 0;
constexpr int kSamples = 101;

// ---- Store --------------------------------------------------------------------------------

void storeWorkload(long entries) {
    const fs::path root = makeRoot();
    {
        SteppedDesktop desktop(root);
        const fs::path folder = storeFolder(desktop);
        fs::create_directories(folder);
        // The entries as earlier runs left them: a checkpointed store, nothing to replay.
        const std::string valueJson = Json(kValue).dump();
        for (long i = 0; i < entries; ++i) writeFile(folder / storeFileName("k" + std::to_string(i)), valueJson);
        ::sync();

        std::mt19937 random(7);
        auto someKey = [&] { return "k" + std::to_string(random() % entries); };

        auto bridge = std::make_shared<StoreBridge>(desktop);
        const double launchMs = roundTrip(desktop, *bridge, {{"cmd", "get"}, {"key", someKey()}});
        std::vector<double> puts, gets, reads;
        for (int i = 0; i < kSamples; ++i) {
            puts.push_back(roundTrip(desktop, *bridge, {{"cmd", "put"}, {"key", someKey()}, {"value", kValue}}));
            gets.push_back(roundTrip(desktop, *bridge, {{"cmd", "get"}, {"key", someKey()}}));
            // The file system's part of a get: one entry file read by name, nothing of the core.
            const auto start = Clock::now();
            if (!readWholeFile(folder / storeFileName(someKey()))) std::exit(1);
            reads.push_back(msSince(start));
        }
        const double longest = desktop.longestMainTask;
        record("store", "launch to first reply", "entry", entries, launchMs * 1000, entries, longest);
        record("store", "put", "operation", entries, median(puts) * 1000, 1, longest);
        record("store", "get", "operation", entries, median(gets) * 1000, 1, longest);
        record("store", "baseline: reading an entry file", "operation", entries, median(reads) * 1000, 1, longest);
        // Bytes, not microseconds: the growth of the resident set since the program began.
        const long grown = std::max(1L, residentKb() - residentAtStart);
        record("store", "memory: VmRSS growth in bytes", "entry", entries, double(grown) * 1024, entries, longest);
        bridge->close();
    }

    // A process killed after writing a tenth of the entries: what its journal holds is
    // replayed by the next launch before its first reply.
    const long unreplayed = std::max(1L, entries / 10);
    const pid_t child = ::fork();
    if (child == 0) {
        SteppedDesktop desktop(root);
        auto bridge = std::make_shared<StoreBridge>(desktop);
        // In flight sixty-four at a time, as a busy page sends them: they share flushes.
        for (long i = 0; i < unreplayed;) {
            int answered = 0, sent = 0;
            for (; sent < 64 && i < unreplayed; ++sent, ++i)
                bridge->didReceiveScriptMessage(
                    ScriptMessage{"cvStore", Json{{"cmd", "put"}, {"key", "j" + std::to_string(i)}, {"value", kValue}}},
                    [&](const Json&) { ++answered; });
            desktop.pump();
            if (answered != sent) ::_exit(2);
        }
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) {
        std::fprintf(stderr, "the killed writer ended otherwise (%d)\n", status);
        std::exit(1);
    }
    {
        SteppedDesktop desktop(root);
        auto bridge = std::make_shared<StoreBridge>(desktop);
        Json reply;
        const double ms = roundTrip(desktop, *bridge, {{"cmd", "get"}, {"key", "j" + std::to_string(unreplayed - 1)}}, &reply);
        if (reply.value("value", Json()) != Json(kValue)) {
            std::fprintf(stderr, "the last put before the kill was lost\n");
            std::exit(1);
        }
        record("store", "launch to first reply after a kill", "entry", entries, ms * 1000, entries,
               desktop.longestMainTask);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

// ---- Library ------------------------------------------------------------------------------

void libraryWorkload(long projects) {
    constexpr int kBackups = 3;
    const fs::path root = makeRoot();
    {
        SteppedDesktop desktop(root);
        auto bridge = std::make_shared<StoreBridge>(desktop);
        Json rootReply;
        roundTrip(desktop, *bridge, {{"cmd", "vellRoot"}}, &rootReply);
        const fs::path library = rootReply["path"].get<std::string>();
        const fs::path projectsFolder = library / "Projects", backups = library / "Backups";
        fs::create_directories(projectsFolder);
        fs::create_directories(backups);
        const std::string json = "{\"scenes\":\"" + std::string(1000, 's') + "\"}";
        ProjectIndex index;
        for (long i = 0; i < projects; ++i) {
            const std::string title = "Project " + std::to_string(i);
            index["id" + std::to_string(i)] = title + ".vell";
            writeFile(projectsFolder / (title + ".vell"), json);
            for (int b = 1; b <= kBackups; ++b)
                writeFile(backups / (title + " - 2023-01-0" + std::to_string(b) + " 10h00.vell"), json);
        }
        writeProjectIndex(library, index);
        ::sync();

        std::mt19937 random(11);
        std::vector<double> listing, opening, reading, saving, writing, backingUp, choosing;
        for (int i = 0; i < 9; ++i) {
            const auto start = Clock::now();
            auto listed = readProjectIndex(library);
            auto names = listFolderNames(projectsFolder);
            if (listed.size() != std::size_t(projects) || names.size() != std::size_t(projects) + 1) std::exit(1);
            listing.push_back(msSince(start));
        }
        for (int i = 0; i < kSamples; ++i) {
            const long p = random() % projects;
            const std::string title = "Project " + std::to_string(p);
            // As the desktop hands over a file opened from the file manager, then the page
            // takes it.
            const auto start = Clock::now();
            desktop.mainCall([&] {
                const fs::path file = projectsFolder / (title + ".vell");
                auto text = readWholeFile(file);
                if (text && isValidUtf8(*text)) bridge->parkOpenedFile(file.filename().string(), std::move(*text));
            });
            Json taken;
            roundTrip(desktop, *bridge, {{"cmd", "vellTakePending"}}, &taken);
            opening.push_back(msSince(start));
            if (taken["items"].size() != 1) std::exit(1);
            // The file system's part: another project's file read by name.
            const auto read = Clock::now();
            if (!readWholeFile(projectsFolder / ("Project " + std::to_string(random() % projects) + ".vell"))) std::exit(1);
            reading.push_back(msSince(read));

            Json written, backedUp;
            const double write = roundTrip(desktop, *bridge,
                                           {{"cmd", "vellWrite"}, {"id", "id" + std::to_string(p)}, {"json", json}, {"title", title}},
                                           &written);
            const double backup = roundTrip(desktop, *bridge,
                                            {{"cmd", "vellBackup"}, {"json", json}, {"title", title}, {"keep", kBackups}},
                                            &backedUp);
            if (written["ok"] != true || backedUp["ok"] != true) std::exit(1);
            saving.push_back(write + backup);
            writing.push_back(write);
            backingUp.push_back(backup);
        }
        desktop.folderChoice = library;
        for (int i = 0; i < 9; ++i) {
            Json chosen;
            choosing.push_back(roundTrip(desktop, *bridge, {{"cmd", "vellPick"}}, &chosen));
            if (chosen["path"] != library.string()) std::exit(1);
        }
        if (listFolderNames(backups).size() != std::size_t(projects * kBackups)) {
            std::fprintf(stderr, "rotation kept a different number of backups\n");
            std::exit(1);
        }
        const double longest = desktop.longestMainTask;
        record("library", "listing", "project", projects, median(listing) * 1000, projects, longest);
        record("library", "opening", "operation", projects, median(opening) * 1000, 1, longest);
        record("library", "baseline: reading a project file", "operation", projects, median(reading) * 1000, 1, longest);
        record("library", "saving with rotation", "operation", projects, median(saving) * 1000, 1, longest);
        record("library", "  of which vellWrite", "operation", projects, median(writing) * 1000, 1, longest);
        record("library", "  of which vellBackup", "operation", projects, median(backingUp) * 1000, 1, longest);
        record("library", "choosing the folder", "operation", projects, median(choosing) * 1000, 1, longest);
        bridge->close();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

// ---- Bundles ------------------------------------------------------------------------------

// A bundle of files spread over folders of a hundred, with its build file and start page.
void makeBundle(const fs::path& folder, long files, long build) {
    fs::create_directories(folder / "mac");
    writeFile(folder / "mac" / "latest.json", "{\"build\":" + std::to_string(build) + "}");
    writeFile(folder / "index.html", "<!doctype html><title>start</title>" + std::string(4000, ' '));
    const std::string asset(2000, 'a');
    for (long i = 0; i < files; ++i) {
        const fs::path sub = folder / "assets" / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(sub);
        writeFile(sub / ("f" + std::to_string(i) + ".js"), asset);
    }
}

void bundlesWorkload(long files) {
    const fs::path root = makeRoot();
    {
        SteppedDesktop desktop(root);
        makeBundle(desktop.builtInBundleFolder(), 1, 1);
        const fs::path bundles = desktop.applicationSupportFolder() / "Corvane" / "Bundles";
        makeBundle(bundles / "7", files, 7);
        writeFile(bundles / "7" / ".ready", "");
        makeBundle(bundles / "8", 1, 8);
        writeFile(bundles / "8" / ".ready", "");
        ::sync();

        // The start-up's choice of bundle prunes build 7, which build 8 left behind; it runs on
        // the main thread.
        std::shared_ptr<BundleUpdater> updater;
        double pruneMs = 0;
        {
            const auto start = Clock::now();
            desktop.mainCall([&] { updater = std::make_shared<BundleUpdater>(desktop); });
            pruneMs = msSince(start);
        }
        if (fs::exists(bundles / "7") || updater->activeBuild() != 8) {
            std::fprintf(stderr, "the old build was not pruned\n");
            std::exit(1);
        }
        record("bundles", "pruning an old build", "file", files, pruneMs * 1000, files, desktop.longestMainTask);

        // Serving: the active bundle now holds the files; the page's first load, then single
        // requests among them (the scheme handler answers on the main thread).
        const fs::path served = bundles / "9";
        makeBundle(served, files, 9);
        ::sync();
        SteppedDesktop& serving = desktop;
        serving.longestMainTask = 0;
        std::vector<double> firsts, requests;
        std::mt19937 random(5);
        for (int i = 0; i < kSamples; ++i) {
            const auto start = Clock::now();
            SchemeReply reply;
            serving.mainCall([&] { reply = BundleSchemeHandler::answerFromRoot(served, "corvane://app/index.html"); });
            firsts.push_back(msSince(start));
            const long f = random() % files;
            const auto one = Clock::now();
            serving.mainCall([&] {
                reply = BundleSchemeHandler::answerFromRoot(
                    served, "corvane://app/assets/d" + std::to_string(f / 100) + "/f" + std::to_string(f) + ".js");
            });
            requests.push_back(msSince(one));
        }
        record("bundles", "first load (index.html)", "request", files, median(firsts) * 1000, 1, serving.longestMainTask);
        record("bundles", "serving one file", "request", files, median(requests) * 1000, 1, serving.longestMainTask);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

// ---- Update install against the least work -----------------------------------------------

// One install of build 2 as the host runs it, from the check to its outcome: feed, manifest,
// every file taken from a local bundle or fetched and verified, the folder flushed, placed and
// marked. The installed folder is removed first, so each install does all of it. Seconds.
double hostInstall(const fs::path& root, const fs::path& builtIn, const std::string& base, double* longestMain) {
    const fs::path bundles = root / "data" / "Corvane" / "Bundles";
    std::error_code ec;
    fs::remove_all(bundles / "2", ec);
    fs::remove_all(bundles / "2.tmp", ec);
    SteppedDesktop desktop(root);
    desktop.builtIn = builtIn;
    desktop.updates.serverBase = base;
    desktop.wallClock = true;
    std::shared_ptr<BundleUpdater> updater;
    desktop.mainCall([&] { updater = std::make_shared<BundleUpdater>(desktop); });
    std::optional<BundleUpdater::Outcome> outcome;
    const auto start = Clock::now();
    desktop.mainCall([&] { updater->checkForUpdate([&](BundleUpdater::Outcome o) { outcome = o; }); });
    desktop.pump();
    const double seconds = msSince(start) / 1000;
    if (!outcome || outcome->kind != BundleUpdater::Outcome::Kind::ready) {
        std::fprintf(stderr, "install failed: %s\n", outcome ? outcome->reason.c_str() : "no outcome");
        std::exit(1);
    }
    *longestMain = std::max(*longestMain, desktop.longestMainTask);
    return seconds;
}

// Install against least work at one size, per source of the unchanged files.
struct InstallFigure {
    long files;
    std::string source;
    double hostMs, leastMs;
};
std::vector<InstallFigure> installFigures;

// The update of a bundle of shape.files files, installed from the built-in bundle (whose
// unchanged files are copied: a folder the user may edit is never linked) and from a
// downloaded build (linked), each against the least work for that source, in turns. Where the
// built-in bundle is the old build, the same build also sits downloaded beside it; the host
// keeps the built-in one active on the tie, and copies.
void installWorkload(const bench::UpdateShape& shape, int rounds, const char* workload,
                     const std::function<void(const fs::path& root)>& after = {}) {
    const fs::path root = makeRoot();
    const fs::path bundles = root / "data" / "Corvane" / "Bundles";
    const bench::UpdatePair pair = bench::makeUpdatePair(root / "old", root / "server", shape);
    // The same build 1 as a downloaded, ready bundle (its files a second name of the old
    // bundle's), and a built-in bundle older than it.
    std::error_code ec;
    fs::create_directories(bundles, ec);
    fs::copy(pair.oldBundle, bundles / "1", fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    writeFile(bundles / "1" / ".ready", "1\n");
    makeBundle(root / "WebBundle", 0, 0);
    ::sync();

    // nginx, as a static update host serves: the tests' small Python server answers each
    // request some 40 ms late (its headers and body leave in separate writes), which would
    // hide the host's own costs behind the server's.
    backend::NginxServer server(pair.serverRoot);
    if (!server.ok()) {
        std::fprintf(stderr, "nginx did not start: %s\n", server.log().c_str());
        std::exit(1);
    }
    ::setenv("QUOR_CA_BUNDLE", server.certificate().c_str(), 1);
    const std::string base = server.url("/files");
    // The connection and the server warmed once, so the first measured round is not the one
    // that pays for it.
    bench::leastInstall(pair, root / "least", base, true);

    struct Source {
        const char* name;
        fs::path builtIn;
        bool link;
    };
    const Source sources[] = {{"from the built-in bundle (copies)", pair.oldBundle, false},
                              {"from a downloaded build (links)", root / "WebBundle", true}};
    for (const auto& source : sources) {
        std::vector<double> host, least;
        double longest = 0;
        for (int round = 0; round < rounds; ++round) {
            auto runHost = [&] { host.push_back(hostInstall(root, source.builtIn, base, &longest)); };
            auto runLeast = [&] { least.push_back(bench::leastInstall(pair, root / "least", base, source.link)); };
            if (round % 2) { runHost(); runLeast(); } else { runLeast(); runHost(); }
        }
        const double h = median(host), l = median(least);
        const long n = shape.files;
        record(workload, std::string("update install ") + source.name, "file", n, h * 1e6, n, longest);
        record(workload, std::string("  least work ") + (source.link ? "(link; fetch and hash)" : "(copy; fetch and hash)"),
               "file", n, l * 1e6, n, 0);
        installFigures.push_back({n, source.name, h * 1000, l * 1000});
    }
    ::unsetenv("QUOR_CA_BUNDLE");
    // Left as the last install left it: build 1 downloaded and active, build 2 ready.
    if (after) after(root);
    fs::remove_all(root, ec);
}

// Bundles of 10^2 to 10^4 files of web-bundle sizes; a tenth of them change.
void updateWorkload(long files) {
    bench::UpdateShape shape;
    shape.files = static_cast<int>(files);
    shape.changes = [](int i) { return i % 10 == 3; };
    shape.size = [](int, std::mt19937_64& random) {
        const std::size_t sizes[] = {800, 2000, 6000, 15000};
        return sizes[random() % 4] + random() % 500;
    };
    installWorkload(shape, 3, "bundles");
}

// About 500 MB: four files of 100 MB (media, a model) and 5,000 of 20 KB; one large file and a
// tenth of the small ones change. Then the old build's prune and the first load of the new.
void bigWorkload() {
    constexpr int kLarge = 4;
    bench::UpdateShape shape;
    shape.files = kLarge + 5000;
    shape.changes = [](int i) { return i == 0 || (i >= kLarge && i % 10 == 3); };
    shape.size = [](int i, std::mt19937_64& random) -> std::size_t {
        return i < kLarge ? (100u << 20) + random() % 1000 : 15000 + random() % 10000;
    };
    installWorkload(shape, 2, "500 MB", [&](const fs::path& root) {
        const fs::path bundles = root / "data" / "Corvane" / "Bundles";
        SteppedDesktop desktop(root);
        std::shared_ptr<BundleUpdater> updater;
        // The start-up adopts build 2 and prunes build 1, the whole old bundle.
        const auto start = Clock::now();
        desktop.mainCall([&] { updater = std::make_shared<BundleUpdater>(desktop); });
        const double pruneMs = msSince(start);
        if (fs::exists(bundles / "1") || updater->activeBuild() != 2) {
            std::fprintf(stderr, "the old build was not pruned\n");
            std::exit(1);
        }
        const long n = shape.files;
        record("500 MB", "pruning the old build", "file", n, pruneMs * 1000, n, desktop.longestMainTask);
        desktop.longestMainTask = 0;
        std::vector<double> firsts, large;
        for (int i = 0; i < 9; ++i) {
            SchemeReply reply;
            const auto first = Clock::now();
            desktop.mainCall([&] { reply = BundleSchemeHandler::answerFromRoot(bundles / "2", "corvane://app/index.html"); });
            firsts.push_back(msSince(first));
            if (!reply.ok) std::exit(1);
        }
        record("500 MB", "first load (index.html)", "request", n, median(firsts) * 1000, 1, desktop.longestMainTask);
        // A file of 100 MB is read whole on the main thread, as every answer of the scheme is.
        for (int i = 0; i < 3; ++i) {
            SchemeReply reply;
            const auto one = Clock::now();
            desktop.mainCall([&] { reply = BundleSchemeHandler::answerFromRoot(bundles / "2", "corvane://app/" + shape.path(1)); });
            large.push_back(msSince(one));
            if (!reply.ok) std::exit(1);
        }
        record("500 MB", "serving one file of 100 MB", "request", n, median(large) * 1000, 1, desktop.longestMainTask);
    });
}

// ---- A long day ---------------------------------------------------------------------------

long residentKbFromStatm() {
    long size = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Store messages, fifty in flight at a time as a busy page sends them, a put for every three
// gets over a thousand keys of 1 KB; and after every hundred messages a page reload: every file
// of the built-in page answered through the app scheme from the active bundle, then the
// messages the page sends as it starts ("vellRoot", "vellTakePending", the scan of its
// documents). All in one process on one bridge, as a window open for days. The resident set is
// read after the first checkpoint (the warm-up) and at each later one.
void longDay(long messages) {
    constexpr long kMessagesPerReload = 100, kInFlight = 50, kKeys = 1000, kWarmUp = 10000;
    const fs::path root = makeRoot();
    std::error_code ec;
    fs::copy(fs::path(QUOR_SOURCE_DIR) / "data" / "WebBundle", root / "WebBundle", fs::copy_options::recursive, ec);
    std::vector<std::string> pageFiles;
    for (const auto& entry : fs::recursive_directory_iterator(root / "WebBundle"))
        if (entry.is_regular_file())
            pageFiles.push_back("corvane://app/" + fs::relative(entry.path(), root / "WebBundle").generic_string());
    {
        SteppedDesktop desktop(root);
        BundleUpdater::resetSharedForTesting();
        desktop.mainCall([&] { BundleUpdater::shared(desktop); });
        const BundleSchemeHandler scheme(desktop);
        auto bridge = std::make_shared<StoreBridge>(desktop);
        std::mt19937 random(3);
        long sent = 0, reloads = 0, checkpoint = kWarmUp, spanStart = 0, spanReloads = 0;
        double spanMessagesMs = 0, spanReloadsMs = 0;
        long residentAtWarmUp = 0;
        while (sent < messages) {
            const auto batch = Clock::now();
            int answered = 0;
            for (long i = 0; i < kInFlight; ++i, ++sent) {
                const std::string key = "day:" + std::to_string(random() % kKeys);
                Json body = random() % 4 == 0 ? Json{{"cmd", "put"}, {"key", key}, {"value", kValue}}
                                               : Json{{"cmd", "get"}, {"key", key}};
                desktop.mainCall([&] {
                    bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", std::move(body)},
                                                    [&](const Json& reply) { answered += reply.value("ok", false); });
                });
            }
            desktop.pump();
            spanMessagesMs += msSince(batch);
            if (answered != kInFlight) {
                std::fprintf(stderr, "a message of the long day went unanswered or failed\n");
                std::exit(1);
            }
            if (sent % kMessagesPerReload == 0) {
                const auto reload = Clock::now();
                for (const auto& url : pageFiles) {
                    SchemeReply reply;
                    desktop.mainCall([&] { reply = scheme.answer(url); });
                    if (!reply.ok) std::exit(1);
                }
                for (const Json& body : {Json{{"cmd", "vellRoot"}}, Json{{"cmd", "vellTakePending"}},
                                         Json{{"cmd", "scan"}, {"prefix", "vell:doc:"}}}) {
                    Json reply;
                    roundTrip(desktop, *bridge, body, &reply);
                    if (reply["ok"] != true) std::exit(1);
                }
                spanReloadsMs += msSince(reload);
                ++reloads;
                ++spanReloads;
            }
            if (sent == checkpoint || sent >= messages) {
                const long resident = residentKbFromStatm();
                if (!residentAtWarmUp) residentAtWarmUp = resident;
                const long span = sent - spanStart;
                record("long day", "resident memory (statm) in KB", "process", sent, double(resident), 1,
                       desktop.longestMainTask);
                record("long day", "store message", "message", sent, spanMessagesMs * 1000, span, desktop.longestMainTask);
                record("long day", "page reload: first load and start messages", "reload", sent, spanReloadsMs * 1000,
                       std::max(1L, spanReloads), desktop.longestMainTask);
                std::fprintf(stderr, "  %ld messages, %ld reloads: %ld KB resident (%.3f of the warm-up)\n", sent,
                             reloads, resident, double(resident) / residentAtWarmUp);
                spanStart = sent;
                spanReloads = 0;
                spanMessagesMs = spanReloadsMs = 0;
                desktop.longestMainTask = 0;
                checkpoint *= 10;
            }
        }
        bridge->close();
        desktop.pump();
        BundleUpdater::resetSharedForTesting();
    }
    fs::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path csv = fs::path(argv[0]).parent_path() / "scaling.csv";
    bool quick = false, big = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--big") == 0) big = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else csv = argv[i];
    }
    auto runs = [&](const char* workload) { return only.empty() || only == workload; };
    const std::vector<long> storeSizes = quick ? std::vector<long>{1000, 10000} : std::vector<long>{1000, 10000, 100000};
    const std::vector<long> smallSizes = quick ? std::vector<long>{100, 1000} : std::vector<long>{100, 1000, 10000};

    residentAtStart = residentKb();
    for (long n : storeSizes) {
        if (!runs("store")) break;
        std::fprintf(stderr, "store, %ld entries\n", n);
        storeWorkload(n);
    }
    for (long n : smallSizes) {
        if (!runs("library")) break;
        std::fprintf(stderr, "library, %ld projects\n", n);
        libraryWorkload(n);
    }
    for (long n : smallSizes) {
        if (!runs("bundles")) break;
        std::fprintf(stderr, "bundles, %ld files\n", n);
        bundlesWorkload(n);
    }
    for (long n : smallSizes) {
        if (!runs("install")) break;
        std::fprintf(stderr, "bundles, update install of %ld files\n", n);
        updateWorkload(n);
    }
    if (big && runs("big")) {
        std::fprintf(stderr, "a bundle of 500 MB\n");
        bigWorkload();
    }
    const long dayMessages = quick ? 100000 : 1000000;
    if (runs("day")) {
        std::fprintf(stderr, "a long day: %ld store messages, %ld reloads\n", dayMessages, dayMessages / 100);
        longDay(dayMessages);
    }

    // The smallest size of each measure is its baseline.
    std::map<std::string, double> smallest;
    for (const auto& row : rows) {
        const std::string key = row.workload + "/" + row.measure;
        if (!smallest.count(key)) smallest[key] = row.perUnitUs;
    }
    std::FILE* out = std::fopen(csv.c_str(), "w");
    if (out) std::fprintf(out, "workload,measure,unit,size,per_unit_us,ratio,longest_main_task_ms\n");
    std::printf("%-8s %-38s %8s %14s %7s %12s\n", "workload", "measure (cost per unit)", "size", "per unit (us)*",
                "ratio", "main task ms");
    double longestOverall = 0;
    for (const auto& row : rows) {
        const double ratio = row.perUnitUs / smallest[row.workload + "/" + row.measure];
        longestOverall = std::max(longestOverall, row.longestMainMs);
        std::printf("%-8s %-38s %8ld %14.3f %7.2f %12.2f%s\n", row.workload.c_str(),
                    (row.measure + " /" + row.unit).c_str(), row.size, row.perUnitUs, ratio, row.longestMainMs,
                    ratio > 1.5 ? "  ratio > 1.5" : "");
        if (out)
            std::fprintf(out, "%s,%s,%s,%ld,%.4f,%.4f,%.3f\n", row.workload.c_str(), row.measure.c_str(), row.unit.c_str(),
                         row.size, row.perUnitUs, ratio, row.longestMainMs);
    }
    if (out) std::fclose(out);
    std::printf("* microseconds, except memory (bytes per entry; for the long day KB of the process)\n");
    std::printf("longest main-thread task: %.2f ms (one frame: 16 ms)\n", longestOverall);
    std::printf("\nupdate install against the least work that gives the same files (target <= 1.20)\n");
    std::printf("%8s %-36s %12s %12s %7s\n", "files", "unchanged files taken", "install ms", "least ms", "ratio");
    for (const auto& figure : installFigures)
        std::printf("%8ld %-36s %12.1f %12.1f %7.2f%s\n", figure.files, figure.source.c_str(), figure.hostMs,
                    figure.leastMs, figure.hostMs / figure.leastMs, figure.hostMs > 1.2 * figure.leastMs ? "  > 1.2" : "");
    std::printf("table written to %s\n", csv.c_str());
    return 0;
}
