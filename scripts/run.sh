#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quor with its built-in web bundle.
# Extra arguments go to quor (for example: --bundle DIR, or project files to open).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target quor
exec "${QUOR_BUILD_DIR:-build}/quor" "$@"
