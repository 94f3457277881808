#!/usr/bin/env bash
# The crash-state explorer: traces the store, project, library and bundle writers with strace,
# builds every state a power cut may leave them in (ext4, data=ordered; the model is in
# tests/crash/fs_model.py), runs a new host's recovery on each and checks what the page was
# told was saved. Prints per writer the states checked and each fault with its first state.
#   scripts/crash-states.sh [--short] [OPERATION…]   OPERATION: put put-group delete project library bundle
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${QUOR_BUILD_DIR:-build}
scripts/build.sh --target crash_driver >/dev/null
exec python3 tests/crash/crash_states.py --driver "$build/tests/crash/crash_driver" "$@"
