// The seam to the web view component. Everything the core needs of the embedded browser is
// here; src/platform/gtk implements it with WebKitGTK 6.0 and tests/fake with a recorder.
// Every callback and completion arrives on the main thread unless its comment says otherwise.
#pragma once

#include "common/regular_file.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quor {

using Json = nlohmann::json;

// A rectangle in points. Web view coordinates have their origin at the top left.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The answer to one request of the app scheme: either a file or the "file does not exist"
// failure. A response carries no status and no header fields.
struct SchemeReply {
    static constexpr int kFileDoesNotExist = -1100;

    bool ok = false;
    int errorCode = kFileDoesNotExist;
    std::string mimeType;
    std::int64_t expectedLength = 0;
    std::string textEncoding;
    std::string body;
    // A file too big to read at once on the main thread comes open instead of in body, and the
    // web view reads it as the page takes it in (expectedLength is its size then).
    std::shared_ptr<const RegularFile> file;

    static SchemeReply failure() { return {}; }
};

// Answers a request synchronously, inside the call, from the requested URL as the web view
// gave it.
using SchemeHandler = std::function<SchemeReply(const std::string& url)>;

struct UserScript {
    std::string source;
    // Both always true in this host: before the page's own scripts, main frame only.
    bool atDocumentStart = true;
    bool mainFrameOnly = true;
    bool operator==(const UserScript&) const = default;
};

// A message the page posted with window.webkit.messageHandlers.NAME.postMessage(body).
struct ScriptMessage {
    std::string name;
    Json body;  // JSON-like: objects, arrays, strings, numbers, Booleans, null
};

// Settles the page's promise with the value; the page always sees a resolved promise.
// May be called on any thread; the implementation hops to the main thread itself.
using ReplyFunction = std::function<void(const Json& value)>;

using MessageHandler = std::function<void(const ScriptMessage&)>;
using ReplyMessageHandler = std::function<void(const ScriptMessage&, ReplyFunction)>;

// Everything the web view is created with. Built field by field at launch, then handed to
// Desktop::createWebView; the web view only exists after that.
struct WebViewConfiguration {
    std::map<std::string, SchemeHandler> schemeHandlers;  // scheme -> handler
    bool persistentWebsiteData = true;                    // cookies and local storage survive
    bool fraudulentWebsiteWarning = true;
    std::vector<UserScript> userScripts;
    std::vector<std::pair<std::string, MessageHandler>> messageHandlers;  // one-way
    // With reply, in the page's own script world.
    std::vector<std::pair<std::string, ReplyMessageHandler>> replyHandlers;
};

// Print settings for one print job: a fresh set each time, never a shared one.
struct PrintSettings {
    double topMargin = 0, bottomMargin = 0, leftMargin = 0, rightMargin = 0;
    bool fitToPageWidth = true;
    bool showPrintPanel = true;
    bool showProgressPanel = true;
};

// What a navigation asks for; the web view delegate decides.
struct NavigationAction {
    std::string url;
    bool shouldDownload = false;
    bool mainFrame = true;
};

enum class NavigationPolicy { Cancel = 0, Allow = 1, Download = 2 };

// The web view's questions and notices to its owner (the application delegate).
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // A navigation of any frame is about to start.
    virtual NavigationPolicy decidePolicyForNavigation(const NavigationAction& action) = 0;
    // A response arrived; whether it is shown or downloaded.
    virtual NavigationPolicy decidePolicyForResponse(bool canShowMimeType) = 0;
    // The page asked for a new window (window.open, target=_blank). No second window exists.
    virtual void requestedNewWindow(const std::string& url) = 0;
    // A navigation of the main frame finished loading.
    virtual void navigationFinished() = 0;

    // The page's dialogs. Each completion is called exactly once, on the main thread; the page
    // waits for it.
    // alert(message): done once the user dismissed it.
    virtual void runJavaScriptAlert(const std::string& message, std::function<void()> done) = 0;
    // confirm(message): true for OK, false otherwise.
    virtual void runJavaScriptConfirm(const std::string& message, std::function<void(bool)> done) = 0;
    // prompt(message, defaultText): the text entered, or nothing (the page gets null).
    virtual void runJavaScriptPrompt(const std::string& message, const std::string& defaultText,
                                     std::function<void(std::optional<std::string>)> done) = 0;
    // <input type=file>: the chosen files, or nothing when cancelled.
    virtual void runOpenPanel(bool allowsMultipleSelection,
                              std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    // A download asks where to go: a path to write it to, or nothing to cancel it.
    virtual void decideDownloadDestination(
        const std::string& suggestedFilename,
        std::function<void(std::optional<std::string>)> done) = 0;
};

class WebView {
public:
    virtual ~WebView() = default;

    virtual void setDelegate(WebViewDelegate* delegate) = 0;

    // Loads url through the web view (the app scheme goes to its handler). A load that has not
    // committed after timeoutSeconds is abandoned.
    virtual void load(const std::string& url, double timeoutSeconds) = 0;
    virtual std::string currentUrl() const = 0;

    // Runs script in the main frame; the result and any error are dropped.
    virtual void evaluateScript(const std::string& script) = 0;
    // Runs the body of an async function in the main frame, page world; completion once the
    // returned promise settles or the script fails.
    virtual void callAsyncScript(const std::string& functionBody,
                                 std::function<void(bool succeeded)> completion) = 0;

    // User scripts take effect from the next load, not on the page already shown.
    virtual void removeAllUserScripts() = 0;
    virtual void addUserScript(const UserScript& script) = 0;

    // Removes the disk and memory caches only (cookies and local storage stay), then calls
    // completion.
    virtual void clearCaches(std::function<void()> completion) = 0;

    // Shows the platform's print dialog for the page, modal for the window.
    virtual void print(const PrintSettings& settings) = 0;

    // The page's title band: a press in [0, band) below the top edge, outside every hole,
    // moves the window. band 0 turns the behaviour off.
    virtual void setDragBand(double band) = 0;
    virtual void setDragHoles(std::vector<Rect> holes) = 0;
    virtual double dragBand() const = 0;
    virtual std::vector<Rect> dragHoles() const = 0;
};

}  // namespace quor
