// The one main window: a GtkApplicationWindow holding the web view, with either the
// platform's header bar or, in the custom mode, no title bar at all and the window buttons
// laid over the page's own title band.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/desktop.h"

namespace quor::gtk {

class GtkMainWindow final : public Window {
public:
    GtkMainWindow(GtkApplication* app, UserDefaults& defaults, const WindowOptions& options);
    ~GtkMainWindow() override;

    GtkWindow* gtkWindow() const { return window_; }
    // Closing the window asks this first; returning true keeps the window open for now.
    std::function<bool()> onCloseRequest;

    void setTitle(const std::string& title) override;
    std::string title() const override;
    void setMinSize(double width, double height) override;
    void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }
    void setCustomTitleBar(bool custom) override;
    void setContent(WebView& webView) override;
    bool restoreFrame(const std::string& name) override;
    void center() override;
    void setFrameAutosaveName(const std::string& name) override;
    void showAndMakeKey() override;
    // Shows the window and brings it to the front; while it has not been shown yet, from the
    // main loop's next turn (see showAndMakeKey).
    void present();
    bool isFullScreen() const override;
    bool isVisible() const override;
    // gtk_window_buttons.cpp
    std::vector<std::optional<Rect>> windowButtonFrames() const override;
    void moveWindowButtons(const std::vector<Point>& origins) override;

    // gtk_window_sheets.cpp: dialog, made for this window, holds the page until it is
    // destroyed; the window's own buttons, menu bar and shortcuts stay reachable.
    void holdPageFor(GtkWindow* dialog);

    void toggleFullScreen();
    void toggleMaximized();
    bool fullScreen() const { return isFullScreen(); }

private:
    void saveFrame();
    // Saves once the window has stopped changing for a moment: a resize by the mouse reports
    // every step, and each save is a flushed file write.
    void saveFrameSoon();
    // gtk_window_drag.cpp: the page's band drags the window and answers double-clicks.
    void installDragGesture(GtkWidget* target);
    void doubleClickInBand(GdkEvent* event);
    // gtk_window_buttons.cpp: the band's buttons follow the desktop's button layout setting.
    void followDesktopButtonLayout();
    // The menu bar and the band's buttons for the window's full-screen state.
    void showChromeFor(bool fullScreen);
    // The band's window buttons, centred on its middle line.
    void centreLightsOnBand();
    // gtk_window_keyboard.cpp: the focus back in the page after a menu, names for the window's
    // parts.
    void returnFocusFromMenus(GtkWidget* page);
    void nameWindowParts();
    // gtk_window_tab_focus.cpp: Tab out of the page to the window's controls and back in.
    void passTabFocus();
    void stepTabFocus();
    void letTabReachWindowButtons();
    // Whether focus is the web view or a widget inside it.
    bool holdsFocusInPage(GtkWidget* focus) const;
    // Names the window's menu bar, which GTK makes anew each time it is shown again.
    void nameMenuBar();

    UserDefaults& defaults_;
    GtkWindow* window_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* controls_ = nullptr;
    GtkWidget* headerBar_ = nullptr;
    WebView* content_ = nullptr;
    WindowDelegate* delegate_ = nullptr;
    std::string autosaveName_;
    guint saveTimer_ = 0;
    bool wasFullScreen_ = false;
    bool customTitleBar_ = false;
    bool wasActive_ = false;
    // A press in the band that becomes a move of the window once the pointer leaves the drag
    // threshold.
    bool bandPressed_ = false;
    guint firstPresent_ = 0;  // a present waiting for the main loop's next turn
    GtkWidget* page_ = nullptr;  // the web view's widget, where the keyboard focus belongs
    guint focusCheck_ = 0;       // a look at where the focus went, on the next idle turn
    // Tab (1) and Shift+Tab (-1): the last one the page was given, or 0 after another key; one
    // being handled among the window's controls, until the next idle turn.
    int pageTab_ = 0;
    guint32 pageTabTime_ = 0;   // that key's time, to know it when WebKit hands it back
    bool pageTabOpen_ = false;  // and the focus has not left the page since
    int windowTab_ = 0;
    guint windowTabEnd_ = 0;
    int tabStep_ = 0;    // where the focus goes next: ±1 on out of the page, ±2 into it
    guint tabMove_ = 0;  // that step, on the next idle turn
    int sheets_ = 0;             // dialogs holding the page
    bool closing_ = false;       // the window is being destroyed, and its dialogs with it
};

}  // namespace quor::gtk
