// The application's icon where GNOME Shell shows it: the dash, the overview and Alt+Tab show
// the icon of the application's desktop entry, on Wayland and on X11, and GTK 4 sends no window
// icon to a Wayland compositor. A per-user copy of the installed entry, in
// $XDG_DATA_HOME/applications, takes the installed one's place for this user alone; it names
// the chosen icon and differs in nothing else.
#pragma once

#include <string>

namespace quor::gtk {

// Makes the desktop entry of applicationId show iconName, from the main loop's next idle
// moment (off the way to the window's first frame). When iconName is the installed entry's own
// icon, or no entry is installed (a build tree), a copy the host made earlier is removed.
// A per-user entry the host did not make (the user's own, a menu editor's) is never touched.
// The copy is made anew whenever it would differ from the file there, so the installed
// entry's other keys (a new version's Exec or MimeType) reach it at the host's next start.
void showIconInDesktopEntrySoon(const std::string& applicationId, const std::string& iconName);

}  // namespace quor::gtk
