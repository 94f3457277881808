#!/usr/bin/env bash
# The store's put benchmark and its torture on the file systems users have: a journaled ext4
# (mkfs.ext4's defaults), btrfs and XFS, each loop-mounted from an image, and this machine's own
# disk. Needs root and a built tree (store_put_bench and core_tests).
#   scripts/store-filesystems.sh [--kills N] [--rounds R] [--no-torture] [KIND…]
#     KIND: disk ext4 btrfs xfs (default: all four); N: kills per torture (default 1000);
#     R: benchmark rounds of 20 puts (default 45)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUOR_BUILD_DIR:-build}
export TMPDIR=${TMPDIR:-/var/tmp}
. scripts/loop-filesystems.sh

kills=1000 rounds=45 torture=1 kinds=()
while (($#)); do
  case $1 in
    --kills) kills=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-torture) torture=0; shift ;;
    *) kinds+=("$1"); shift ;;
  esac
done
((${#kinds[@]})) || kinds=("${loop_fs_kinds[@]}")
if [[ $(id -u) -ne 0 ]]; then
  echo "quor: mounting file systems needs root" >&2
  exit 1
fi

trap loop_fs_cleanup EXIT
summary=()
# The benchmark, on a file system of KIND reached THROUGH an image file or a FUSE disk.
measure() {
  local kind=$1 through=$2 report line
  loop_fs_through=$through loop_fs_mount "$kind" 512
  echo "==== $kind through $through: $(loop_fs_describe "$loop_fs_folder")"
  report=$("$build/bench/store_put_bench" "$rounds" 20 "$loop_fs_folder")
  echo "$report"
  loop_fs_cleanup
  line="$kind"
  [[ $kind == disk ]] || line+=" (loop device over $([[ $through == fuse ]] && echo "a FUSE disk" || echo "an image file"))"
  line+=": put $(awk '/^ratio core \/ pwrite-fdatasync: / {print $5}' <<<"$report"),"
  line+=" taking turns $(awk '/taking turns/ {print $NF}' <<<"$report"),"
  line+=" 50 in flight $(awk '/^ratio core, 50 in flight/ {print $NF}' <<<"$report"),"
  line+=" sustained $(awk '/^ratio core, sustained/ {print $NF}' <<<"$report")"
  summary+=("$line")
}

for kind in "${kinds[@]}"; do
  measure "$kind" file
  # A loop device over an image file writes the image's inode at flushes a partition never
  # makes (see bench/virtual_disk.c); over the FUSE disk it does not.
  if [[ $kind != disk && -x $build/bench/virtual_disk ]]; then measure "$kind" fuse; fi
  if ((torture)); then
    if scripts/torture.sh "$kills" --on "$kind"; then summary[-1]+=", torture passed"
    else summary[-1]+=", torture FAILED"; fi
  fi
done
echo "==== ratios to one pwrite + fdatasync of the same bytes (target for put <= 1.20)"
printf '%s\n' "${summary[@]}"
