#!/usr/bin/env bash
# Runs the README's test command (scripts/test.sh) in a Debian 13 ("trixie") root made with
# debootstrap, as a user of the current stable release would run it, and prints the result
# and the wall time. As root:
#
#   scripts/debian13.sh [--rebuild] [--ccache] [CTEST_ARGS…]
#
#   --rebuild   throw the root away and make a fresh one (otherwise an existing root is reused,
#               with the packages scripts/install-deps.sh put into it on earlier runs)
#   --ccache    compile through ccache, its cache kept inside the root (/var/cache/quor-ccache),
#               so a second run rebuilds in minutes
#   CTEST_ARGS  passed on to ctest, e.g. `-R core.` for a subset
#
# The root lives in $QUOR_DEBIAN13_ROOT (default /work/debian13/root), never in the repository.
# The repository goes in as a `git clone` of this checkout's HEAD: only committed work is tried.
# Everything is mounted in a mount namespace of the script's own and unmounted on exit.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
root=${QUOR_DEBIAN13_ROOT:-/work/debian13/root}
mirror=${QUOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
rebuild=0
ccache=0
ctest_args=()
for arg in "$@"; do
  case $arg in
    --rebuild) rebuild=1 ;;
    --ccache) ccache=1 ;;
    -h | --help) sed -n '2,16s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) ctest_args+=("$arg") ;;
  esac
done

if [[ $(id -u) -ne 0 ]]; then
  echo "debian13: run as root (debootstrap, mount and chroot need it)" >&2
  exit 1
fi
root=$(realpath -m "$root")
case $root/ in
  "$repo"/*) echo "debian13: the root must lie outside the repository: $root" >&2; exit 1 ;;
  / | /usr/* | /etc/* | /bin/* | /lib/* | /var/lib/*) echo "debian13: refusing root $root" >&2; exit 1 ;;
esac

# Everything below mounts; a namespace of its own keeps the mounts from the rest of the
# machine and takes them away even if this script is killed.
if [[ -z ${QUOR_DEBIAN13_IN_NAMESPACE:-} ]]; then
  missing_tools=()
  for tool in debootstrap git; do
    command -v "$tool" >/dev/null || missing_tools+=("$tool")
  done
  if ((${#missing_tools[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing_tools[@]}"
  fi
  QUOR_DEBIAN13_IN_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

started=$(date +%s)
stamp=$root/.quor-debootstrap-complete

# Processes still running inside the root (a daemon a package started, a test's leftovers)
# hold its mounts; they are this script's own children, and go first.
stop_processes_in_root() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [[ $(readlink "$link" 2>/dev/null) == "$root" ]] && kill -KILL "$pid" 2>/dev/null || true
  done
}
unmount_root() {
  stop_processes_in_root
  # The deepest mounts first; the root's bind onto itself last.
  findmnt -rno TARGET | grep -E "^$root(/|$)" | sort -r | while read -r target; do
    umount "$target" 2>/dev/null || umount -l "$target"
  done
}

if ((rebuild)) && [[ -e $root ]]; then
  unmount_root
  echo "debian13: removing the old root $root"
  rm -rf --one-file-system "$root"
fi

if [[ ! -f $stamp ]]; then
  # A root without the stamp is what an interrupted debootstrap left: start again.
  rm -rf --one-file-system "$root"
  mkdir -p "$root"
  echo "debian13: debootstrap trixie into $root (takes a while)"
  debootstrap --variant=minbase --include=ca-certificates trixie "$root" "$mirror"
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb http://security.debian.org/debian-security trixie-security main
EOF
  # Packages installed into a chroot must not start their services there (nginx would keep
  # running after the script, and hold the root's mounts).
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  touch "$stamp"
fi

trap unmount_root EXIT
# bubblewrap, which WebKit's web processes are sandboxed with, moves the root aside with
# pivot_root: the root must be a mount point of its own.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
# The tests' temporary folders go in the root's own /tmp, on disk (the store's tests write
# file-system images there); it starts empty, as after a boot.
find "$root/tmp" -mindepth 1 -delete
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The certificate authorities this machine adds to Debian's (a company's proxy, say), so that
# npm reaches its registry from the root as it does from here.
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null 2>&1
fi

# A clean copy of the committed work, fresh every run.
rm -rf --one-file-system "$root/src/quor"
mkdir -p "$root/src"
git clone --quiet --no-hardlinks "$repo" "$root/src/quor"
echo "debian13: testing $(git -C "$root/src/quor" log -1 --format='%h %s')"
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "debian13: note: uncommitted changes in $repo are not part of this run"
fi

environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
  TERM=${TERM:-dumb} DEBIAN_FRONTEND=noninteractive NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [[ -z ${!name:-} ]] || environment+=("$name=${!name}")
done
if ((ccache)); then
  chroot "$root" /usr/bin/env -i "${environment[@]}" sh -c \
    'command -v ccache >/dev/null || { apt-get update -qq && apt-get install -y -qq --no-install-recommends ccache; }'
  environment+=(CCACHE_DIR=/var/cache/quor-ccache CCACHE_BASEDIR=/src/quor CCACHE_MAXSIZE=5G
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

log=$root/var/log/quor-test.log
set +e
chroot "$root" /usr/bin/env -i "${environment[@]}" /src/quor/scripts/test.sh "${ctest_args[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

elapsed=$(($(date +%s) - started))
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
echo
echo "debian13: $(chroot "$root" cat /etc/debian_version), $(chroot "$root" dpkg-query -W -f='GTK ${Version}' libgtk-4-1 2>/dev/null), $(chroot "$root" dpkg-query -W -f='WebKitGTK ${Version}' libwebkitgtk-6.0-4 2>/dev/null)"
echo "debian13: ${summary:-no test summary}"
echo "debian13: $([[ $status -eq 0 ]] && echo PASSED || echo "FAILED (exit $status)") in $((elapsed / 60))m$((elapsed % 60))s; log in $log"
exit "$status"
