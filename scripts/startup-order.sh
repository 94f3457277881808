#!/usr/bin/env bash
# Rewrites src/startup_functions.ld, the order the host's start-up functions are linked in:
# builds a host that records its functions as they first run (in build-startup-order/, or
# $QUOR_STARTUP_ORDER_BUILD_DIR), starts it under Xvfb and under GNOME's compositor, and
# writes down what ran until the page was up. Run it after changing what the host does at
# start; the build uses whatever the file says.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUOR_STARTUP_ORDER_BUILD_DIR:-build-startup-order}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QUOR_BUILD_TYPE:-RelWithDebInfo} -DQUOR_BUILD_TESTS=OFF \
  -DQUOR_RECORD_FIRST_CALLS=ON >/dev/null
cmake --build "$build" --target quor "$@"
python3 tools/startup_order/startup_order.py "$build" src/startup_functions.ld
