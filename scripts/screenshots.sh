#!/usr/bin/env bash
# Remakes the screenshots in docs/: the main window with the built-in bundle and a project
# open, the menu bar renamed by a page's label table, the window on a desktop that prefers dark
# (GNOME's own setting, read through a key file) and the window in full screen. Runs quor under
# its own Xvfb, on a display number nobody uses, with a throw-away home. Needs a build
# (scripts/build.sh) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
quor="$PWD/${QUOR_BUILD_DIR:-build}/quor"
home=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$home"' EXIT

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1440x940x24 -nolisten tcp >/dev/null 2>&1 &
read -r -u "$displayfd" number
export DISPLAY=":$number" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" NO_AT_BRIDGE=1
eval "$(dbus-launch --sh-syntax)"

shoot() { import -window root -crop 1440x940+0+0 "$1"; }
window() { xdotool search --sync --classname '^quor$' | tail -1; }

# The built-in bundle: a new project, a line of script, saved.
"$quor" >/dev/null 2>&1 &
pid=$!
sleep 6
xdotool mousemove 487 309 click 1; sleep 1        # "New"
xdotool type --delay 15 "The Long Night"
xdotool mousemove 1100 560 click 1; xdotool key ctrl+End
xdotool type --delay 10 "EXT. HARBOUR - NIGHT"; xdotool key Return Return
xdotool type --delay 10 "Rain hammers the quay. MARA (40s) waits under a dead lamp."
xdotool key ctrl+s; sleep 1.5
shoot docs/screenshot-main-window.png
kill $pid; wait $pid 2>/dev/null || true

# A page whose label table renames the menus: the File menu opened.
"$quor" --bundle tests/data/bundles/labels >/dev/null 2>&1 &
pid=$!
sleep 6
xdotool mousemove 70 17 click 1; sleep 1            # the second menu, "Fichier"
shoot docs/screenshot-menu-labels.png
kill $pid; wait $pid 2>/dev/null || true

# The shots below each get a home and a session bus of their own, so that nothing of the shots
# above carries over (a host still ending would take the new start's window as its own).
fresh() {
  export HOME="$home/$1" XDG_DATA_HOME="$home/$1/data" XDG_CONFIG_HOME="$home/$1/config" \
         XDG_CACHE_HOME="$home/$1/cache"
  mkdir -p "$XDG_CONFIG_HOME"
  eval "$(dbus-launch --sh-syntax)"
}
# Waits for the main window and its page.
shown() { xdotool search --sync --name '^Quor — Plotloom$' | tail -1; sleep 4; }

# GNOME's dark preference: the menu bar, the window buttons and the File menu dark.
fresh dark
mkdir -p "$HOME/config/glib-2.0/settings"
printf "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n" >"$HOME/config/glib-2.0/settings/keyfile"
GSETTINGS_BACKEND=keyfile "$quor" >/dev/null 2>&1 &
pid=$!
shown >/dev/null
xdotool mousemove 60 17 click 1; sleep 1             # the second menu, "File"
shoot docs/screenshot-dark.png
xdotool key Escape
kill $pid; wait $pid 2>/dev/null || true
kill "$DBUS_SESSION_BUS_PID"

# Full screen (F11): no menu bar and no window buttons; the page has the whole screen. Full
# screen is the window manager's to grant, so one runs for this shot.
fresh full
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
"$quor" >/dev/null 2>&1 &
pid=$!
xdotool windowactivate --sync "$(shown)" key F11; sleep 2
shoot docs/screenshot-full-screen.png
kill $pid; wait $pid 2>/dev/null || true
kill $wm "$DBUS_SESSION_BUS_PID"; wait $wm 2>/dev/null || true
echo "docs/screenshot-main-window.png docs/screenshot-menu-labels.png docs/screenshot-dark.png docs/screenshot-full-screen.png"
