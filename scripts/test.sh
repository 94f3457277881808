#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test. Tests that need a display
# start their own Xvfb and D-Bus session, so no desktop is needed. Arguments go to ctest
# (`scripts/test.sh -R core.` runs a subset).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd "${QUOR_BUILD_DIR:-build}"
# No display from the caller leaks into the tests.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 1800 "$@"
