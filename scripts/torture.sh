#!/usr/bin/env bash
# Kills store writers at random moments, many more times than the default test run does, then
# does the same with the store on a small file system that fills up. Needs a built tree
# (scripts/build.sh) and, for the full-disk run and --on, root to mount file systems.
#   scripts/torture.sh [KILLS] [--on KIND]
#     KILLS: kills in the normal run (default 1000)
#     --on KIND: the store on a new file system of that kind (ext4: journaled, as mkfs.ext4
#       makes it; btrfs; xfs; disk: this machine's disk), and the full-disk run on a new one of
#       the same kind filled up (on disk, a tmpfs: the machine's disk is not filled). Without
#       it, the store lies in TMPDIR and the full-disk run on a tmpfs.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${QUOR_BUILD_DIR:-build}/tests/core_tests
kills=1000 kind=
while (($#)); do
  case $1 in
    --on) kind=$2; shift 2 ;;
    *) kills=$1; shift ;;
  esac
done

torture() {  # KILLS [FOLDER]
  QUOR_TORTURE_KILLS=$1 QUOR_TORTURE_SECONDS=3600 QUOR_TORTURE_FOLDER=${2:-} \
    "$tests" --gtest_filter=StoreCrash.KilledWritersLeaveOnlyCompleteFiles
}

if [[ -n $kind && $(id -u) -ne 0 ]]; then
  echo "quor: --on mounts file systems; run as root" >&2
  exit 1
fi
if [[ -n $kind ]]; then
  export TMPDIR=${TMPDIR:-/var/tmp}
  . scripts/loop-filesystems.sh
  trap loop_fs_cleanup EXIT
  loop_fs_mount "$kind" 512
  echo "== $kills kills, store on $kind: $(loop_fs_describe "$loop_fs_folder")"
  torture "$kills" "$loop_fs_folder"
else
  echo "== $kills kills, store on $(df --output=fstype "${TMPDIR:-/tmp}" | tail -1)"
  torture "$kills"
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "quor: the full-disk run mounts a file system; run as root for it" >&2
  exit 0
fi
if [[ -n $kind && $kind != disk ]]; then
  # The smallest each will make (XFS: 300 MiB), filled to 6 MiB: the journal takes 4 of them,
  # the entries, projects and backups fill the rest at once.
  loop_fs_mount "$kind" 320
  loop_fs_fill "$loop_fs_folder" 6
  full=$loop_fs_folder
  echo "== 300 kills, store on a full $kind"
else
  full=$(mktemp -d)
  trap 'umount "$full" 2>/dev/null || true; rmdir "$full"; [[ -z $kind ]] || loop_fs_cleanup' EXIT
  mount -t tmpfs -o size=6m,mode=0700 quor-torture "$full"
  echo "== 300 kills, store on a 6 MiB tmpfs"
fi
torture 300 "$full"
df -h "$full" | tail -1
