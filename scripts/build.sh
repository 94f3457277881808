#!/usr/bin/env bash
# Configures and builds Quor into build/ (or $QUOR_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUOR_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QUOR_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" "$@"
