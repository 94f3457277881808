#!/usr/bin/env bash
# Kills store writers at random moments, many more times than the default test run does, then
# does the same with the store on a small file system that fills up. Needs a built tree
# (scripts/build.sh) and, for the full-disk run, root to mount a tmpfs.
#   scripts/torture.sh [KILLS]   KILLS: kills in the normal run (default 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${QUOR_BUILD_DIR:-build}/tests/core_tests
kills=${1:-1000}

echo "== $kills kills, store on $(df --output=fstype "${TMPDIR:-/tmp}" | tail -1)"
QUOR_TORTURE_KILLS=$kills QUOR_TORTURE_SECONDS=3600 \
  "$tests" --gtest_filter=StoreCrash.KilledWritersLeaveOnlyCompleteFiles

if [[ $(id -u) -ne 0 ]]; then
  echo "quor: the full-disk run mounts a tmpfs; run as root for it" >&2
  exit 0
fi
# 6 MiB: the journal takes 4 of them, the entries, projects and backups fill the rest at once.
mnt=$(mktemp -d)
trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT
mount -t tmpfs -o size=6m,mode=0700 quor-torture "$mnt"
echo "== 300 kills, store on a 6 MiB tmpfs"
QUOR_TORTURE_KILLS=300 QUOR_TORTURE_SECONDS=3600 QUOR_TORTURE_FOLDER="$mnt" \
  "$tests" --gtest_filter=StoreCrash.KilledWritersLeaveOnlyCompleteFiles
df -h "$mnt" | tail -1
