// The seam to the desktop platform: application lifecycle, main loop and timers, the window,
// menus, folders, user defaults, HTTP, notifications, panels and the file viewer.
// src/platform/gtk implements it with GTK 4, GIO and libsoup; tests/fake with a recorder whose
// queues and clock are run by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/regular_file.h"
#include "platform/web_view.h"

namespace quor {

namespace fs = std::filesystem;

// ---- User defaults -------------------------------------------------------------------------

struct DefaultDate {
    double secondsSince1970 = 0;
    bool operator==(const DefaultDate&) const = default;
};
using DefaultData = std::vector<std::uint8_t>;
// Boolean, number, text, data and date are kept apart.
using DefaultValue = std::variant<bool, double, std::string, DefaultData, DefaultDate>;

// Persistent typed key/value settings. Safe to use from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<DefaultValue> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, const DefaultValue& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// ---- HTTP ----------------------------------------------------------------------------------

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when not empty
    double timeoutSeconds = 60;
    // false: timeoutSeconds caps the whole transfer. true: it limits silence only; the
    // transfer fails when nothing arrives for that long (connecting included), however long
    // a steady transfer takes in all.
    bool timeoutIsSilence = false;
    // When above 0, the whole transfer (connecting, redirects and the body) ends as a
    // transport error after this many seconds, whatever timeoutSeconds allows.
    double deadlineSeconds = 0;
    // false: the body arrives as the server sent it; no compressed encoding is asked for, and
    // none is undone, so a small compressed body can never grow into a huge one on the way in.
    bool decodeContent = true;
    bool ignoreLocalCache = false;
    // When set, the body is handed over in pieces as it arrives, on the transfer's thread,
    // instead of being collected into HttpResult::body (which then stays empty). Returning
    // false stops the transfer, which then ends as a transport error.
    std::function<bool(std::string_view piece)> bodySink;
    // When set, every redirect is put to it (with the absolute address it leads to, on the
    // transfer's thread) before anything is sent there; false ends the transfer with
    // HttpResult::redirectRefused. Unset, redirects are followed as the client's own rules allow.
    std::function<bool(const std::string& url)> allowRedirect;
};

struct HttpResult {
    bool transportError = false;  // no response at all: no connection, time-out, TLS failure
    long status = 0;              // HTTP status; 0 for a response that is not HTTP
    bool hasBody = false;
    std::string body;
    bool redirectRefused = false;  // a redirect led where allowRedirect did not let it go
};

// ---- Media files ---------------------------------------------------------------------------

// Opens the file a web process's media player asks for, given the app-scheme address the page
// gave the player; nothing refuses it. Called on a worker thread, possibly several at once.
using MediaFileHandler = std::function<std::unique_ptr<RegularFile>(std::string_view address)>;

class MediaFileService {
public:
    // Stops serving; players that already hold a file keep reading it.
    virtual ~MediaFileService() = default;
};

// ---- Menus ---------------------------------------------------------------------------------

// Modifier bits of a key equivalent. Command is shown and matched as Ctrl on Linux, Option as
// Alt.
enum ModifierMask : std::uint32_t {
    kModShift = 0x20000,
    kModControl = 0x40000,
    kModOption = 0x80000,
    kModCommand = 0x100000,
};

struct MenuItem {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string title;
    std::string action;         // "menuCommand:", "terminate:", "copy:", ... ; empty for a submenu
    std::string keyEquivalent;  // one character (U+000D Return, U+0008 Delete, U+F702/F703)
    std::uint32_t modifiers = kModCommand;
    bool targetIsDelegate = false;                  // false: the platform's standard handling
    std::optional<std::string> representedObject;  // the command identifier
    bool alternate = false;                          // shown in place of the item above on Alt
    bool stateOn = false;
    std::string submenuTitle;
    std::vector<MenuItem> submenu;  // non-empty: the item opens this submenu
};

struct Menu {
    // Application: titled by the platform with the application's name when untitled.
    // Windows and Help: the platform's window menu and help menu.
    enum class Role { Plain, Application, Windows, Help };
    std::string title;
    std::vector<MenuItem> items;
    Role role = Role::Plain;
};

struct MenuValidation {
    bool enabled = true;
    std::optional<bool> stateOn;  // set: the item's check mark follows it
};

// The owner of the menu bar's delegate-targeted items.
class MenuTarget {
public:
    virtual ~MenuTarget() = default;
    virtual void performMenuAction(const MenuItem& item) = 0;
    // Asked before an item is shown and before its shortcut fires.
    virtual MenuValidation validateMenuItem(const MenuItem& item) = 0;
};

// ---- Window --------------------------------------------------------------------------------

struct WindowOptions {
    double width = 1440, height = 900;
    bool customTitleBar = true;  // content under a transparent, title-less title bar
};

// Events the window reports to its delegate.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillEnterFullScreen() {}
    virtual void windowDidExitFullScreen() {}
    virtual void windowDidBecomeKey() {}
    virtual void windowDidResignKey() {}
    virtual void windowDidResize() {}
};

class Window {
public:
    virtual ~Window() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual void setMinSize(double width, double height) = 0;
    virtual void setDelegate(WindowDelegate* delegate) = 0;
    // Custom mode: transparent title bar, hidden title, no separator, content underneath.
    virtual void setCustomTitleBar(bool custom) = 0;
    virtual void setContent(WebView& webView) = 0;
    // Restores the frame saved under name; false when nothing was saved.
    virtual bool restoreFrame(const std::string& name) = 0;
    virtual void center() = 0;
    // From now on moves, resizes and maximising are saved under name.
    virtual void setFrameAutosaveName(const std::string& name) = 0;
    virtual void showAndMakeKey() = 0;
    virtual bool isFullScreen() const = 0;
    // Shown on screen (mapped), whether or not minimised to the dock.
    virtual bool isVisible() const = 0;
    // The window buttons laid over the page's band in the custom mode: close, minimise and
    // zoom, in that order, each as its frame in the window's coordinates (origin top left, y
    // down), or nothing for a button the desktop's own button layout leaves out. Empty while
    // the window cannot tell yet (not laid out).
    virtual std::vector<std::optional<Rect>> windowButtonFrames() const = 0;
    // Moves those buttons' top-left corners, in the same order; their sizes stay.
    virtual void moveWindowButtons(const std::vector<Point>& origins) = 0;
};

// ---- Panels --------------------------------------------------------------------------------

struct FolderPanelOptions {
    std::string prompt;   // the confirming button's title
    std::string message;  // text shown in the panel
    bool canCreateDirectories = true;
};

struct AlertOptions {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // first is the default; empty: one "OK"
    // true: modal for the main window; false: application-modal, attached to no window.
    bool modalForWindow = true;
};
// A panel that opens existing files (never folders).
struct OpenPanelOptions {
    bool allowsMultipleSelection = false;
};

// A panel that asks where to save a new file; it asks before replacing an existing one.
struct SavePanelOptions {
    std::string nameFieldStringValue;
    bool canCreateDirectories = true;
};

// A question answered with a line of text: the message, a text field holding defaultText,
// then "Cancel" and "OK" (the affirmative last, as GNOME lays dialogs out); modal for the main
// window.
struct PromptOptions {
    std::string messageText;
    std::string defaultText;
};

// The first button answers 1000, the second 1001, and so on.
constexpr int kAlertFirstButton = 1000;

// Names a shown alert or prompt, for closing it unanswered. 0 names none.
using PanelId = std::uint64_t;

// ---- Notifications ---------------------------------------------------------------------------

struct Notification {
    std::string identifier;  // an existing notification with the same identifier is replaced
    std::string title;
    std::string body;
    bool sound = false;
};

// ---- Application -----------------------------------------------------------------------------

enum class TerminateReply { Now = 1, Later = 2 };

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    // Asked once per quit, however it was asked for (menu, Ctrl+Q, closing the only window,
    // the end of the desktop session, SIGTERM, SIGINT, SIGHUP). Later: the delegate answers
    // with Desktop::replyToApplicationShouldTerminate.
    virtual TerminateReply applicationShouldTerminate() = 0;
    // Files opened from the desktop (command line, second launch, "Open With").
    virtual void openFiles(const std::vector<std::string>& paths) = 0;
};

using TimerId = std::uint64_t;

// Limits of one update, fixed by the build. The feed, the manifest and their signatures are
// small documents with a fixed cap of their own (kUpdateDocumentBytes in the bundle code).
struct InstallLimits {
    std::uint64_t maxFileBytes = 256ull << 20;
    std::uint64_t maxBundleBytes = 1ull << 30;
    std::uint64_t freeSpaceReserveBytes = 256ull << 20;
    double deadlineSeconds = 3600;
};

// Where web bundle updates come from, as the build configured them.
struct UpdateSettings {
    std::string serverBase;  // https, empty path; feed and bundle paths are appended
    // Base64 of a raw 32-byte Ed25519 public key. When set, the feed and the manifest must
    // each carry a valid detached signature; empty: none is asked for.
    std::string publicKey;
    // What one install may take, whatever the server sends: bytes of each bundle file and of
    // the whole bundle, free space it leaves on the data file system for everything else, and
    // seconds from start to finish.
    InstallLimits limits;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Runs the application until it quits; calls the delegate on the main thread.
    virtual int run(ApplicationDelegate& delegate) = 0;
    virtual void replyToApplicationShouldTerminate(bool terminate) = 0;

    // Main loop. post is safe from any thread; the rest run on the main thread.
    virtual void post(std::function<void()> fn) = 0;
    virtual TimerId postAfter(double seconds, std::function<void()> fn) = 0;
    virtual TimerId repeatEvery(double seconds, std::function<void()> fn) = 0;
    // Cancelling an unknown or finished timer does nothing.
    virtual void cancelTimer(TimerId id) = 0;
    // Wall-clock seconds since 1970.
    virtual double now() const = 0;

    // A background executor that runs its tasks one at a time in submission order. Destroying
    // it runs the tasks already submitted and waits for them, so it must not be destroyed from
    // one of its own tasks.
    class SerialQueue {
    public:
        virtual ~SerialQueue() = default;
        virtual void submit(std::function<void()> task) = 0;
    };
    virtual std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) = 0;

    // Folders. None is created by asking.
    virtual fs::path applicationSupportFolder() const = 0;  // per-user data
    virtual fs::path builtInBundleFolder() const = 0;       // the "WebBundle" resource
    // The host's own build as configured ("CFBundleVersion"); nothing when not set.
    virtual std::optional<std::string> hostBuildString() const = 0;
    virtual UpdateSettings updateSettings() const = 0;
    // True when the built-in bundle is a folder the user named at start (a web developer's
    // bundle): it is served as it is, and no downloaded bundle replaces it.
    virtual bool builtInBundleIsUsersFolder() const = 0;

    virtual UserDefaults& defaults() = 0;

    // One line in the user's system log, with fields a reader can filter on (names in upper
    // case, e.g. "REASON"). Safe from any thread; never fails visibly.
    virtual void writeJournal(const std::string& message,
                              const std::vector<std::pair<std::string, std::string>>& fields) = 0;

    // Completion on a background thread.
    virtual void httpRequest(const HttpRequest& request,
                             std::function<void(HttpResult)> completion) = 0;

    virtual std::unique_ptr<WebView> createWebView(WebViewConfiguration configuration) = 0;
    virtual std::unique_ptr<Window> createWindow(const WindowOptions& options) = 0;
    virtual void activate() = 0;  // bring the application to the front

    virtual void setMainMenu(std::vector<Menu> menus, MenuTarget& target) = 0;
    // True while a keyboard shortcut is being delivered.
    virtual bool currentEventIsKeyDown() const = 0;

    virtual void sendNotification(const Notification& notification) = 0;

    virtual void openUrl(const std::string& url) = 0;
    virtual void revealInFileManager(const fs::path& path) = 0;

    // Panels answer later on the main thread; a panel nobody answers counts as cancelled.
    virtual void chooseFolder(const FolderPanelOptions& options,
                              std::function<void(std::optional<fs::path>)> completion) = 0;
    virtual PanelId runAlert(const AlertOptions& options, std::function<void(int response)> completion) = 0;
    // OK answers the field's text; Cancel, Escape or closing the dialog answers nothing.
    virtual PanelId runPrompt(const PromptOptions& options,
                              std::function<void(std::optional<std::string>)> completion) = 0;
    // Takes a shown alert or prompt off the screen as if cancelled: its completion runs within
    // the call, with 0 or nothing. An id already answered, or unknown, does nothing.
    virtual void closePanel(PanelId id) = 0;
    // Both modal for the main window; nothing when cancelled.
    virtual void chooseFiles(const OpenPanelOptions& options,
                             std::function<void(std::optional<std::vector<fs::path>>)> completion) = 0;
    virtual void chooseSaveLocation(const SavePanelOptions& options,
                                    std::function<void(std::optional<fs::path>)> completion) = 0;

    virtual bool isDarkAppearance() const = 0;
    virtual void observeAppearance(std::function<void()> changed) = 0;
    // "black" shows the black icon; anything else the application's own icon.
    virtual void setApplicationIcon(const std::string& variant) = 0;

    // Hands the web view's media players the files handler opens, for as long as the service
    // lives: the players read the app scheme's audio and video through it. Nothing when this
    // desktop cannot.
    virtual std::unique_ptr<MediaFileService> serveMediaFiles(MediaFileHandler handler) = 0;
};

}  // namespace quor
