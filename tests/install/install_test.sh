#!/usr/bin/env bash
# Quor installed as a desktop application: `cmake --install` into a scratch prefix and the
# Debian package from CPack, each checked as the desktop and dpkg will read them.
#
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
#
# Nothing outside a temporary folder is changed: the package is unpacked with `dpkg -x`, never
# installed, and the window check runs on its own Xvfb and D-Bus session.
set -uo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
version=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quor-install.XXXXXX")
cleanup() { [[ -n ${QUOR_KEEP_TEST_HOME:-} ]] || rm -rf "$tmp"; }
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME COMMAND...: one named case, its output shown only when it fails
    local name=$1 out
    shift
    if out=$("$@" 2>&1); then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
        [[ -z $out ]] || sed 's/^/     /' <<<"$out"
    fi
}

app_id=app.plotloom.Quor
prefix=$tmp/prefix
desktop_file=share/applications/$app_id.desktop
metainfo=share/metainfo/$app_id.metainfo.xml
mime_xml=share/mime/packages/$app_id.mime.xml
manual=share/man/man1/quor.1.gz
# Every file a desktop needs from the installation, relative to the prefix.
installed_files=(
    bin/quor
    libexec/quor/quor-host
    libexec/quor/quor-parent
    libexec/quor/quor-launcher
    lib/quor/gstreamer-1.0/libgstquorbundle.so
    bin/quor-publish
    share/quor/WebBundle/index.html
    share/quor/WebBundle/quor-host.js
    share/quor/WebBundle/mac/latest.json
    "$desktop_file"
    "$mime_xml"
    "$metainfo"
    share/icons/hicolor/scalable/apps/$app_id.svg
    share/icons/hicolor/scalable/apps/$app_id-black.svg
    share/icons/hicolor/48x48/apps/$app_id.png
    share/icons/hicolor/48x48/apps/$app_id-black.png
    "$manual"
)

# ---- cmake --install ------------------------------------------------------------------------

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    echo "0 passed, 1 failed"
    exit 1
fi

files_in_place() {  # files_in_place ROOT: every installed file is there, programs runnable
    local f missing=0
    for f in "${installed_files[@]}"; do
        [[ -f $1/$f ]] || { echo "missing: $f"; missing=1; }
    done
    for f in bin/quor libexec/quor/quor-host libexec/quor/quor-parent libexec/quor/quor-launcher bin/quor-publish; do
        [[ ! -f $1/$f || -x $1/$f ]] || { echo "not executable: $f"; missing=1; }
    done
    return $missing
}
check "installed files in place" files_in_place "$prefix"

# The web processes load the media plugin from where quor-host puts it on GStreamer's path.
media_plugin_loads() {
    local out
    out=$(GST_PLUGIN_PATH=$prefix/lib/quor/gstreamer-1.0 GST_REGISTRY=$tmp/gst-registry.bin \
        gst-inspect-1.0 quorbundlesrc) || { echo "$out"; return 1; }
    grep -q "Filename *$prefix/lib/quor/gstreamer-1.0/libgstquorbundle.so" <<<"$out" || { echo "$out"; return 1; }
    # The source for the app scheme's addresses.
    grep -A3 'URI handling capabilities' <<<"$out" | grep -qx ' *corvane' || { echo "$out"; return 1; }
}
check "media plugin loads from the installed folder" media_plugin_loads

# Warnings fail the check as well as errors; hints do not.
desktop_entry_valid() {
    local out
    out=$(desktop-file-validate "$prefix/$desktop_file" 2>&1) || { echo "$out"; return 1; }
    ! grep -E 'error:|warning:' <<<"$out"
}
check "desktop-file-validate" desktop_entry_valid
check "appstreamcli validate" appstreamcli validate --no-net --pedantic "$prefix/$metainfo"

# What makes a double-clicked .vell open in Quor, and its window belong to its launcher: the
# entry takes files, names the type and the window class GTK gets from g_set_prgname.
desktop_key() { sed -n "s/^$1=//p" "$prefix/$desktop_file"; }
desktop_entry_opens_vell() {
    local exec mime
    exec=$(desktop_key Exec) mime=$(desktop_key MimeType)
    [[ $exec =~ ^quor\ .*%[FU] ]] || { echo "Exec does not pass files to quor: $exec"; return 1; }
    [[ ";$mime" == *";application/x-vell;"* ]] || { echo "MimeType lacks application/x-vell: $mime"; return 1; }
    [[ $(desktop_key StartupWMClass) == quor ]] || { echo "StartupWMClass: $(desktop_key StartupWMClass)"; return 1; }
    [[ -f $prefix/share/icons/hicolor/scalable/apps/$(desktop_key Icon).svg ]] ||
        { echo "no installed icon for Icon=$(desktop_key Icon)"; return 1; }
}
check "desktop entry opens .vell files" desktop_entry_opens_vell

# The caches that dpkg's triggers build on a real system, built here inside the prefix: the
# type must come out of *.vell, and the type must lead to Quor's entry.
file_type_registered() {
    local glob
    glob=$(xmllint --xpath "string(//*[local-name()='mime-type'][@type='application/x-vell']/*[local-name()='glob']/@pattern)" \
        "$prefix/$mime_xml") || return 1
    [[ $glob == '*.vell' ]] || { echo "glob of application/x-vell: '$glob'"; return 1; }
    update-mime-database "$prefix/share/mime" || return 1
    grep -qx '50:application/x-vell:\*\.vell' "$prefix/share/mime/globs2" ||
        { echo "globs2:"; cat "$prefix/share/mime/globs2"; return 1; }
    update-desktop-database "$prefix/share/applications" || return 1
    grep -qx "application/x-vell=$app_id.desktop;" "$prefix/share/applications/mimeinfo.cache" ||
        { echo "mimeinfo.cache:"; cat "$prefix/share/applications/mimeinfo.cache"; return 1; }
}
check "file type registered for *.vell" file_type_registered

# Software centres match the component to its launcher by name, and show the newest release:
# bumping the project's version without release notes is caught here.
metainfo_matches() {
    local m=$prefix/$metainfo id launchable newest
    id=$(xmllint --xpath 'string(/component/id)' "$m")
    launchable=$(xmllint --xpath 'string(/component/launchable[@type="desktop-id"])' "$m")
    newest=$(xmllint --xpath 'string(/component/releases/release[1]/@version)' "$m")
    [[ $id == "$app_id" ]] || { echo "id: $id"; return 1; }
    [[ $launchable == "$(basename "$desktop_file")" ]] || { echo "launchable: $launchable"; return 1; }
    [[ $newest == "$version" ]] || { echo "newest release $newest, project version $version"; return 1; }
    xmllint --xpath '/component/releases/release[1]/description' "$m" >/dev/null ||
        { echo "release $newest has no notes"; return 1; }
}
check "metainfo matches the entry and the version" metainfo_matches

# The manual page renders without warnings and documents every option of quor's own that
# `quor --help` lists and every QUOR_ variable the host reads.
manual_complete() {
    local page option variable missing=0
    page=$(zcat "$prefix/$manual") || return 1
    LC_ALL=C.UTF-8 groff -man -ww -z <<<"$page" 2>&1 | grep . && return 1
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT; do
        grep -qx "\.SH $section" <<<"$page" || { echo "no section $section"; missing=1; }
    done
    [[ $page == *"Quor $version"* ]] || { echo "the page does not carry version $version"; missing=1; }
    local rendered=${page//\\-/-}  # the text as read, with roff's minus signs as plain hyphens
    local options
    options=$("$prefix/bin/quor" --help | sed -n '/^Application Options:/,/^$/p' | grep -oE -- '--[a-z][a-z-]*')
    [[ -n $options ]] || { echo "quor --help lists no options"; return 1; }
    for option in --help $options; do
        grep -qF -- "$option" <<<"$rendered" || { echo "option $option undocumented"; missing=1; }
    done
    for variable in $(grep -rhoE 'getenv\("QUOR_[A-Z_]+"' "$source/src" | grep -oE 'QUOR_[A-Z_]+' | sort -u); do
        grep -qF "$variable" <<<"$rendered" || { echo "variable $variable undocumented"; missing=1; }
    done
    for file in '$XDG_DATA_HOME/Corvane' '$XDG_CONFIG_HOME/Corvane/defaults.json'; do
        grep -qF "$file" <<<"$rendered" || { echo "file $file undocumented"; missing=1; }
    done
    return $missing
}
check "manual page" manual_complete

prints_version() {  # prints_version PROGRAM
    local out
    out=$("$1" --version) || return 1
    [[ $out == "quor $version "* ]] || { echo "$1 --version: $out"; return 1; }
}
check "installed quor --version" prints_version "$prefix/bin/quor"

# The installed quor serves the bundle installed beside it, found from its own folder: the
# prefix is moved after installing (the last use of it here), and the page it shows is one only
# that copy holds. Runs in check's subshell, so the EXIT trap ends what it started.
window_titles() {  # window_titles DISPLAY: the names of quor's windows, one a line
    local id
    for id in $(DISPLAY=$1 xdotool search --classname '^quor$' 2>/dev/null); do
        DISPLAY=$1 xdotool getwindowname "$id" 2>/dev/null
    done
}
stop_started() {  # the last started first: quor quits on SIGTERM; one that hangs is killed
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[i]}" 2>/dev/null || continue
        for _ in $(seq 50); do
            kill -0 "${started[i]}" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "${started[i]}" 2>/dev/null
    done
    wait
}
serves_installed_bundle() {
    local moved=$tmp/moved home=$tmp/home display bus
    started=()
    trap stop_started EXIT
    mv "$prefix" "$moved" || return 1
    printf '%s\n' '<!doctype html><meta charset="utf-8"><script>' \
        "window.webkit.messageHandlers.cvShell.postMessage({type: 'state', title: 'installed bundle'});" \
        '</script>' >"$moved/share/quor/WebBundle/index.html"
    mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime" && chmod 700 "$home/runtime"

    Xvfb -displayfd 8 -nolisten tcp -screen 0 1280x800x24 8>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    started+=($!)
    dbus-daemon --session --nofork --nopidfile --print-address=8 8>"$tmp/bus" >"$tmp/dbus.log" 2>&1 &
    started+=($!)
    for _ in $(seq 100); do
        [[ -s $tmp/display && -s $tmp/bus ]] && break
        sleep 0.1
    done
    display=:$(head -n1 "$tmp/display") bus=$(head -n1 "$tmp/bus")
    [[ $display != : && -n $bus ]] || { echo "no Xvfb or D-Bus"; cat "$tmp/xvfb.log" "$tmp/dbus.log"; return 1; }

    # The update server is a closed port on this machine: the check must not go anywhere.
    env -u WAYLAND_DISPLAY DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" HOME="$home" \
        XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none \
        LIBGL_ALWAYS_SOFTWARE=1 QUOR_UPDATE_SERVER_BASE=https://127.0.0.1:9 \
        "$moved/bin/quor" >"$tmp/quor.log" 2>&1 &
    started+=($!)
    for _ in $(seq 120); do
        window_titles "$display" | grep -qx 'installed bundle' && return 0
        kill -0 "${started[-1]}" 2>/dev/null || break
        sleep 0.5
    done
    echo "quor's windows:"; window_titles "$display"; cat "$tmp/quor.log"
    return 1
}
check "installed quor serves the installed bundle" serves_installed_bundle

# ---- The Debian package ---------------------------------------------------------------------

arch=$(dpkg --print-architecture)
deb=$tmp/package/quor_${version}_${arch}.deb
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 && [[ -f $deb ]]; then
    passed=$((passed + 1))
    echo "ok   cpack builds $(basename "$deb")"

    control_fields() {
        local field value depends
        for field in Package:quor Version:"$version" Architecture:"$arch"; do
            value=$(dpkg-deb -f "$deb" "${field%%:*}")
            [[ $value == "${field#*:}" ]] || { echo "${field%%:*}: '$value'"; return 1; }
        done
        for field in Maintainer Section Description; do
            [[ -n $(dpkg-deb -f "$deb" "$field") ]] || { echo "no $field"; return 1; }
        done
        # The libraries the programs link, each by the package that holds it on the machine
        # that built the package (Debian 13 renamed some, libssl3 to libssl3t64), as
        # dpkg-shlibdeps names them in Depends.
        depends=$(dpkg-deb -f "$deb" Depends)
        local multiarch library package
        multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
        for library in libwebkitgtk-6.0.so.4 libgtk-4.so.1 libsoup-3.0.so.0 libgcrypt.so.20 libssl.so.3 libglib-2.0.so.0 libc.so.6; do
            package=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | head -1)
            package=${package%%:*}
            [[ -n $package ]] || { echo "no installed package holds $library"; return 1; }
            [[ ", $depends," == *", $package "[\(,]* || ", $depends," == *", $package,"* ]] ||
                { echo "Depends lacks $package (for $library): $depends"; return 1; }
        done
    }
    check "package control fields" control_fields

    # Every file under /usr, where the dpkg triggers of shared-mime-info, desktop-file-utils
    # and the icon cache look; nothing under /usr/local, which a package must not touch.
    package_paths() {
        local listing f missing=0
        listing=$(dpkg-deb -c "$deb" | awk '{print $6}') || return 1
        for f in "${installed_files[@]}"; do
            grep -qxF "./usr/$f" <<<"$listing" || { echo "not in the package: /usr/$f"; missing=1; }
        done
        grep -vE '^\./(usr/)?$|^\./usr/(bin|lib|libexec|share)/' <<<"$listing" && missing=1
        return $missing
    }
    check "package contents" package_paths

    # Unpacked, not installed: the machine stays as it was.
    unpacked_runs() {
        dpkg -x "$deb" "$tmp/root" || return 1
        files_in_place "$tmp/root/usr" && prints_version "$tmp/root/usr/bin/quor"
    }
    check "unpacked package runs" unpacked_runs
else
    failed=$((failed + 1))
    echo "FAIL cpack builds quor_${version}_${arch}.deb"
    sed 's/^/     /' "$tmp/cpack.log"
    ls -l "$tmp/package" 2>&1 | sed 's/^/     /'
fi

echo "$passed passed, $failed failed"
((failed == 0))
