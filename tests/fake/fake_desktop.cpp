/*
 * Drives the application core without a real desktop: platform calls are recorded in plain
 * containers, and callbacks are stored until a test releases them. Tasks wait in one main queue
 * and a number of serial queues, timers in a map ordered by id, and HTTP requests, panels and
 * async scripts in their own deques. runOne takes a single task, runUntilIdle repeats it, and
 * advance alternates that with firing timers on a simulated clock. The answer functions remove the
 * oldest entry before calling its completion, so a completion may ask for more or answer the next
 * one.
 */
#include "fake/fake_desktop.h"

#include <algorithm>

namespace quor::fake {

// ---- FakeWebView ------------------------------------------------------------------------

FakeWebView::FakeWebView(FakeDesktop& desktop, WebViewConfiguration config)
    : configuration(std::move(config)), userScripts(configuration.userScripts), desktop_(desktop) {}

bool FakeWebView::post(const std::string& name, const Json& body) {
    for (auto& [handlerName, handler] : configuration.messageHandlers)
        if (handlerName == name) {
            handler(ScriptMessage{name, body});
            return true;
        }
    return false;
}

bool FakeWebView::postWithReply(const std::string& name, const Json& body) {
    for (auto& [handlerName, handler] : configuration.replyHandlers)
        if (handlerName == name) {
            // The reply function may be kept and called later; it captures this view, so the view
            // has to outlive any reply still owed.
            handler(ScriptMessage{name, body}, [this](const Json& value) { replies.push_back(value); });
            return true;
        }
    return false;
}

SchemeReply FakeWebView::request(const std::string& url) {
    auto colon = url.find(':');
    auto it = configuration.schemeHandlers.find(url.substr(0, colon));
    if (it == configuration.schemeHandlers.end()) return SchemeReply::failure();
    return it->second(url);
}

void FakeWebView::settleAsyncScript(bool succeeded) {
    if (pendingAsync.empty()) return;
    auto completion = std::move(pendingAsync.front());
    pendingAsync.pop_front();
    completion(succeeded);
}

void FakeWebView::load(const std::string& url, double timeoutSeconds) {
    desktop_.log.push_back("webView.load " + url);
    loads.emplace_back(url, timeoutSeconds);
}

std::string FakeWebView::currentUrl() const { return loads.empty() ? "" : loads.back().first; }

void FakeWebView::evaluateScript(const std::string& script) { scripts.push_back(script); }

// asyncScripts keeps the full history, while pendingAsync shrinks as scripts are settled, so their
// indexes stop matching after the first settlement.
void FakeWebView::callAsyncScript(const std::string& body, std::function<void(bool)> completion) {
    asyncScripts.push_back(body);
    pendingAsync.push_back(std::move(completion));
}

// Clears only the installed list; configuration.userScripts still shows what the view was created
// with.
void FakeWebView::removeAllUserScripts() { userScripts.clear(); }

void FakeWebView::addUserScript(const UserScript& script) { userScripts.push_back(script); }

void FakeWebView::clearCaches(std::function<void()> completion) {
    desktop_.log.push_back("webView.clearCaches");
    ++cacheClears;
    // The real removal completes later, on the main loop.
    desktop_.post(std::move(completion));
}

void FakeWebView::print(const PrintSettings& settings) { prints.push_back(settings); }

// ---- FakeWindow -------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeDesktop& desktop, WindowOptions opts)
    : options(opts), desktop_(desktop) {}

// Only the position changes; each button keeps its size. Surplus origins, surplus buttons and
// empty entries are skipped, and buttonMoves counts the call even when nothing moved.
void FakeWindow::moveWindowButtons(const std::vector<Point>& origins) {
    ++buttonMoves;
    for (std::size_t i = 0; i < origins.size() && i < buttons.size(); ++i)
        if (buttons[i]) {
            buttons[i]->x = origins[i].x;
            buttons[i]->y = origins[i].y;
        }
}

void FakeWindow::setTitle(const std::string& title) {
    desktop_.log.push_back("window.setTitle");
    windowTitle = title;
}
void FakeWindow::setMinSize(double w, double h) {
    desktop_.log.push_back("window.setMinSize");
    minWidth = w;
    minHeight = h;
}
void FakeWindow::setDelegate(WindowDelegate* d) {
    desktop_.log.push_back("window.setDelegate");
    delegate = d;
}
void FakeWindow::setCustomTitleBar(bool custom) {
    desktop_.log.push_back("window.setCustomTitleBar");
    customTitleBar = custom;
}
void FakeWindow::setContent(WebView& webView) {
    desktop_.log.push_back("window.setContent");
    content = &webView;
}
// Reports whether a frame was saved under the name, as the test set up in savedFrames; no geometry
// is applied.
bool FakeWindow::restoreFrame(const std::string& name) {
    desktop_.log.push_back("window.restoreFrame");
    return desktop_.savedFrames.count(name) > 0;
}
void FakeWindow::center() {
    desktop_.log.push_back("window.center");
    centered = true;
}
void FakeWindow::setFrameAutosaveName(const std::string& name) {
    desktop_.log.push_back("window.setFrameAutosaveName");
    autosaveName = name;
}
void FakeWindow::showAndMakeKey() {
    desktop_.log.push_back("window.show");
    shown = true;
    visible = true;
}

// ---- FakeDesktop ------------------------------------------------------------------------

namespace {

// The queue object owns the task list and the desktop holds only a weak reference, so destroying
// the queue drops the tasks it has not run.
class FakeSerialQueue final : public Desktop::SerialQueue {
public:
    explicit FakeSerialQueue(std::shared_ptr<FakeDesktop::QueueState> state)
        : state_(std::move(state)) {}
    void submit(std::function<void()> task) override { state_->tasks.push_back(std::move(task)); }

private:
    std::shared_ptr<FakeDesktop::QueueState> state_;
};

}  // namespace

// The defaults path is built from the member root, which is declared before userDefaults and so is
// already set; rootFolder has been moved from by then.
FakeDesktop::FakeDesktop(std::filesystem::path rootFolder)
    : root(std::move(rootFolder)), userDefaults(root / "config" / "defaults.json") {}

FakeDesktop::~FakeDesktop() = default;

// Main-thread tasks come first; a serial queue gets a turn only when none waits, and queues are
// tried in order of creation. Work that a serial task posts to the main thread therefore runs
// before the next serial task.
bool FakeDesktop::runOne() {
    if (!mainQueue_.empty()) {
        auto fn = std::move(mainQueue_.front());
        mainQueue_.pop_front();
        fn();
        return true;
    }
    for (auto& weak : queues_) {
        auto state = weak.lock();
        if (!state || state->tasks.empty()) continue;
        auto fn = std::move(state->tasks.front());
        state->tasks.pop_front();
        // The task may create a queue, which can reallocate queues_ and invalidate this loop's
        // iterators, so the function returns straight after it. The locked state also survives a
        // task that destroys its own queue.
        fn();
        return true;
    }
    return false;
}

// Timers are not touched here. A task that always posts another keeps this loop from ending.
void FakeDesktop::runUntilIdle() {
    while (runOne()) {
    }
}

void FakeDesktop::advance(double seconds) {
    const double target = elapsed_ + seconds;
    // Waiting tasks run before the clock moves, so timers they start count from the present time.
    runUntilIdle();
    for (;;) {
        // Earliest due time wins; at equal times the lower id, meaning the timer created first.
        auto next = std::min_element(timers.begin(), timers.end(), [](auto& a, auto& b) {
            return a.second.due < b.second.due || (a.second.due == b.second.due && a.first < b.first);
        });
        // The tolerance absorbs rounding in repeated additions: a 0.1 second repeat reaches
        // 0.30000000000000004 on its third firing, which must still count within advance(0.3).
        if (next == timers.end() || next->second.due > target + 1e-9) break;
        elapsed_ = std::max(elapsed_, next->second.due);
        // The function is copied because a repeating timer needs it again, and because the
        // callback may cancel its own timer and erase the stored one. The map is updated before
        // the call for the same reason: next is not used afterwards. Rescheduling adds to the due
        // time, so repeats do not drift: with an interval of 10, advance(25) fires at 10 and 20
        // and leaves 30 pending.
        auto fn = next->second.fn;
        if (next->second.interval > 0)
            next->second.due += next->second.interval;
        else
            timers.erase(next);
        fn();
        runUntilIdle();
    }
    elapsed_ = target;
}

void FakeDesktop::answerHttp(const HttpResult& result) {
    if (pendingHttp.empty()) return;
    auto pending = std::move(pendingHttp.front());
    pendingHttp.pop_front();
    // Without a sink, or on a transport error, the completion gets the result unchanged and no
    // piece is delivered.
    if (!pending.request.bodySink || result.transportError) {
        pending.completion(result);
        return;
    }
    constexpr std::size_t kPiece = 7;
    std::string_view body = result.body;
    // A body of 16 bytes arrives as 7, 7 and 2; an empty one never reaches the sink. When the sink
    // returns false, delivery stops and the completion gets a fixed result instead of the test's,
    // so it still runs exactly once.
    for (std::size_t at = 0; at < body.size(); at += kPiece) {
        if (!pending.request.bodySink(body.substr(at, kPiece))) {
            pending.completion(HttpResult{true, 0, false, ""});
            return;
        }
    }
    // The sink already has the body, so the completion gets the rest of the result with an empty
    // one.
    HttpResult streamed = result;
    streamed.body.clear();
    pending.completion(streamed);
}

int FakeDesktop::answerAllHttp(const std::function<HttpResult(const HttpRequest&)>& server) {
    int answered = 0;
    // The queue is checked afresh each round, which picks up requests made by completions; one
    // that always sends another would never let this end.
    while (!pendingHttp.empty()) {
        HttpRequest request = pendingHttp.front().request;
        answerHttp(server(request));
        ++answered;
    }
    return answered;
}

void FakeDesktop::answerFolderPanel(std::optional<std::filesystem::path> folder) {
    if (folderPanels.empty()) return;
    auto pending = std::move(folderPanels.front());
    folderPanels.pop_front();
    pending.second(std::move(folder));
}

void FakeDesktop::answerAlert(int response) {
    if (alerts.empty()) return;
    auto pending = std::move(alerts.front());
    alerts.pop_front();
    pending.second(response);
}

void FakeDesktop::answerPrompt(std::optional<std::string> text) {
    if (prompts.empty()) return;
    auto pending = std::move(prompts.front());
    prompts.pop_front();
    pending.second(std::move(text));
}

// Returns as soon as launching is done instead of blocking in an event loop; the test drives
// everything after that.
int FakeDesktop::run(ApplicationDelegate& delegate) {
    log.push_back("run");
    delegate.applicationDidFinishLaunching();
    return 0;
}

void FakeDesktop::replyToApplicationShouldTerminate(bool terminate) {
    terminateReplies.push_back(terminate);
}

void FakeDesktop::post(std::function<void()> fn) { mainQueue_.push_back(std::move(fn)); }

// The due time is absolute on the simulated clock. Ids count up from 1, and advance relies on that
// order to break ties.
TimerId FakeDesktop::postAfter(double seconds, std::function<void()> fn) {
    TimerId id = nextTimer_++;
    timers[id] = {elapsed_ + seconds, 0, std::move(fn)};
    return id;
}

// An interval of 0 marks a one-shot timer, so repeating every 0 seconds fires just once.
TimerId FakeDesktop::repeatEvery(double seconds, std::function<void()> fn) {
    TimerId id = nextTimer_++;
    timers[id] = {elapsed_ + seconds, seconds, std::move(fn)};
    return id;
}

// An unknown id is ignored, so cancelling a one-shot timer that has already fired does nothing.
void FakeDesktop::cancelTimer(TimerId id) { timers.erase(id); }

std::unique_ptr<Desktop::SerialQueue> FakeDesktop::makeSerialQueue(const std::string& label) {
    queueLabels.push_back(label);
    auto state = std::make_shared<QueueState>();
    queues_.push_back(state);
    return std::make_unique<FakeSerialQueue>(state);
}

void FakeDesktop::writeJournal(const std::string& message,
                               const std::vector<std::pair<std::string, std::string>>& fields) {
    // The fields become a map: they are sorted by name, and a repeated name keeps a single value.
    journal.push_back({message, {fields.begin(), fields.end()}});
}

void FakeDesktop::httpRequest(const HttpRequest& request,
                              std::function<void(HttpResult)> completion) {
    httpRequests.push_back(request);
    pendingHttp.push_back({request, std::move(completion)});
}

std::unique_ptr<WebView> FakeDesktop::createWebView(WebViewConfiguration configuration) {
    log.push_back("createWebView");
    auto view = std::make_unique<FakeWebView>(*this, std::move(configuration));
    // The caller owns the view; this pointer is for the test and is valid only while the caller
    // keeps it. createWindow works the same way.
    webView = view.get();
    return view;
}

std::unique_ptr<Window> FakeDesktop::createWindow(const WindowOptions& options) {
    log.push_back("createWindow");
    auto w = std::make_unique<FakeWindow>(*this, options);
    window = w.get();
    return w;
}

void FakeDesktop::activate() {
    log.push_back("activate");
    activated = true;
}

void FakeDesktop::setMainMenu(std::vector<Menu> m, MenuTarget& target) {
    log.push_back("setMainMenu");
    menus = std::move(m);
    menuTarget = &target;
    ++menuBuilds;
}

void FakeDesktop::sendNotification(const Notification& notification) {
    notifications.push_back(notification);
}

void FakeDesktop::openUrl(const std::string& url) { openedUrls.push_back(url); }

void FakeDesktop::revealInFileManager(const fs::path& path) { revealed.push_back(path); }

void FakeDesktop::chooseFolder(const FolderPanelOptions& options,
                               std::function<void(std::optional<fs::path>)> completion) {
    folderPanels.emplace_back(options, std::move(completion));
}

PanelId FakeDesktop::runAlert(const AlertOptions& options, std::function<void(int)> completion) {
    // Alerts and prompts draw ids from one counter, so an id names one panel across both queues,
    // which closePanel depends on.
    alerts.push_back({{options, std::move(completion)}, nextPanel_});
    return nextPanel_++;
}

PanelId FakeDesktop::runPrompt(const PromptOptions& options,
                               std::function<void(std::optional<std::string>)> completion) {
    prompts.push_back({{options, std::move(completion)}, nextPanel_});
    return nextPanel_++;
}

namespace {

// Takes the panel with that id out of queue; nothing when it is not there.
template <class Queue>
std::optional<typename Queue::value_type> takePanel(Queue& queue, PanelId id) {
    auto it = std::find_if(queue.begin(), queue.end(), [id](const auto& p) { return p.id == id; });
    if (it == queue.end()) return std::nullopt;
    // Moved out and erased before the caller runs the completion, from any place in the queue
    // rather than just the front.
    auto pending = std::move(*it);
    queue.erase(it);
    return pending;
}

}  // namespace

// An id that is no longer waiting, such as that of an answered panel, is neither recorded nor
// called.
void FakeDesktop::closePanel(PanelId id) {
    if (auto alert = takePanel(alerts, id)) {
        closedPanels.push_back(id);
        alert->second(0);
    } else if (auto prompt = takePanel(prompts, id)) {
        closedPanels.push_back(id);
        prompt->second(std::nullopt);
    }
}

// These panels get no id, so closePanel cannot reach them; only answerOpenPanel completes them.
void FakeDesktop::chooseFiles(const OpenPanelOptions& options,
                              std::function<void(std::optional<std::vector<fs::path>>)> completion) {
    openPanels.emplace_back(options, std::move(completion));
}

void FakeDesktop::chooseSaveLocation(const SavePanelOptions& options,
                                     std::function<void(std::optional<fs::path>)> completion) {
    savePanels.emplace_back(options, std::move(completion));
}

void FakeDesktop::answerOpenPanel(std::optional<std::vector<std::filesystem::path>> files) {
    if (openPanels.empty()) return;
    auto pending = std::move(openPanels.front());
    openPanels.pop_front();
    pending.second(std::move(files));
}

void FakeDesktop::answerSavePanel(std::optional<std::filesystem::path> file) {
    if (savePanels.empty()) return;
    auto pending = std::move(savePanels.front());
    savePanels.pop_front();
    pending.second(std::move(file));
}

// One observer is held, and a later call replaces it. Setting dark does not notify it; the test
// calls appearanceObserver itself.
void FakeDesktop::observeAppearance(std::function<void()> changed) {
    log.push_back("observeAppearance");
    appearanceObserver = std::move(changed);
}

void FakeDesktop::setApplicationIcon(const std::string& variant) {
    log.push_back("setApplicationIcon");
    iconsSet.push_back(variant);
}

std::unique_ptr<MediaFileService> FakeDesktop::serveMediaFiles(MediaFileHandler handler) {
    log.push_back("serveMediaFiles");
    mediaFileHandler = std::move(handler);
    // The returned service has no link to the handler, which stays callable after the service is
    // destroyed.
    return std::make_unique<MediaFileService>();
}

}  // namespace quor::fake
