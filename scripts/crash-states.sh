#!/usr/bin/env bash
# The crash-state explorer: traces the store, project, library and bundle writers with strace,
# builds every state a power cut may leave them in (ext4, data=ordered; the model is in
# tests/crash/fs_model.py), runs a new host's recovery on each and checks what the page was
# told was saved. Prints per writer the states checked and each fault with its first state.
#   scripts/crash-states.sh [--short] [--on KIND…] [OPERATION…]
#     OPERATION: put put-group delete project library bundle
#     --on KIND: trace the writers on that file system (ext4 btrfs xfs disk, loop-mounted by
#     scripts/loop-filesystems.sh; needs root), once per KIND given; the default is /dev/shm.
#     The writers choose their calls by what the file system offers (an exchange of names,
#     say), so each file system gives its own trace; the states are built by the same rules.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${QUOR_BUILD_DIR:-build}
scripts/build.sh --target crash_driver >/dev/null
kinds=() args=()
while (($#)); do
  case $1 in
    --on) kinds+=("$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
explore() { python3 tests/crash/crash_states.py --driver "$build/tests/crash/crash_driver" "$@" "${args[@]}"; }
((${#kinds[@]})) || { explore; exit; }

export TMPDIR=${TMPDIR:-/var/tmp}
. scripts/loop-filesystems.sh
trap loop_fs_cleanup EXIT
status=0
for kind in "${kinds[@]}"; do
  loop_fs_mount "$kind" 512  # XFS takes no less than 300 MB
  echo "==== on $kind: $(loop_fs_describe "$loop_fs_folder")"
  explore --work "$loop_fs_folder" || status=$?
  loop_fs_cleanup
done
exit $status
