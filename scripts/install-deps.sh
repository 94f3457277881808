#!/usr/bin/env bash
# Installs what building, running and testing Quor needs on Debian 12 and 13, as root. Packages
# that are already there are left alone, so a second run costs nothing. Extra package names
# given as arguments are installed the same way (scripts/fuzz.sh asks for clang and its
# sanitizer runtime).
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libgtk-4-dev libwebkitgtk-6.0-dev libgcrypt20-dev libssl-dev zlib1g-dev nlohmann-json3-dev libicu-dev
  # playing audio and video in the web view (the bundle media source is a GStreamer plugin);
  # the media tests and benchmark encode their clips with GStreamer's own tools (VP8 in WebM,
  # all in plugins-good)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools libgstreamer1.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev xvfb xdotool x11-utils dbus dbus-x11 imagemagick openssl python3
  # the crash-state explorer records the writers' file operations
  strace
  # another program's clipboard, for the test that the page cannot read it unasked
  xclip
  # installation and the Debian package: validators, the caches dpkg's triggers build, CPack's
  # dependency lookup (dpkg-shlibdeps), the manual page's checker
  desktop-file-utils appstream shared-mime-info libxml2-utils dpkg-dev file groff-base
  # the file systems the store is measured and tortured on (scripts/store-filesystems.sh), and
  # the FUSE disk they are measured on besides a loop device over an image file
  e2fsprogs btrfs-progs xfsprogs libfuse3-dev fuse3
  # a plain static update host with gzip on, and a client that asks it for gzip
  nginx curl
  # a window manager for the tests of the window chrome (moving, maximising, full screen)
  openbox
  # an XSettings manager, which hands GTK the desktop's settings on X11 as GNOME's, Xfce's and
  # KDE's settings daemons do (the title-bar double-click action, large text, reduced motion)
  xsettingsd
  # the accessibility tests: the desktop's accessibility bus, the tree read as a screen reader
  # reads it
  at-spi2-core python3-pyatspi
  # a Wayland compositor without a screen, for the tests of what GTK does on Wayland
  weston
  # GNOME's compositor, headless, for the window tests on Wayland; its remote-desktop input
  # needs a screen-cast stream, which needs PipeWire
  mutter pipewire
  # a usable desktop session for the web view: fonts, icons, settings schemas
  fonts-dejavu-core adwaita-icon-theme gsettings-desktop-schemas ca-certificates
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm run the TypeScript check of sdk/. Any node and npm already on the PATH
# will do: Debian's npm package conflicts with a Node.js that brings its own npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "quor: these packages are missing; run as root to install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The TypeScript compiler the tests check sdk/ with, as sdk/package-lock.json pins it. Skipped
# while the installed tree matches the lock file, so a second run needs no network; when npm
# cannot reach the registry, npm's cache serves what it fetched before.
sdk=$(cd "$(dirname "$0")/../sdk" && pwd)
stamp="$sdk/node_modules/.quor-lock-sha256"
lock=$(sha256sum "$sdk/package-lock.json" | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$lock" || ! -f $sdk/node_modules/typescript/bin/tsc ]]; then
  if (cd "$sdk" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error); then
    echo "$lock" >"$stamp"
  elif [[ -f $sdk/node_modules/typescript/bin/tsc ]]; then
    echo "quor: npm ci failed in sdk/; keeping the TypeScript already installed there" >&2
  else
    echo "quor: npm ci failed in sdk/; the sdk_* tests need its TypeScript compiler" >&2
    exit 1
  fi
fi
