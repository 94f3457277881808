#!/usr/bin/env bash
# Builds the core tests with ThreadSanitizer into build-tsan/ (or $QUOR_TSAN_BUILD_DIR) and runs
# them. Extra arguments go to the test binary (a --gtest_filter, say). Any race report fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${QUOR_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" --target core_tests
# ThreadSanitizer's shadow memory does not fit the address layouts of kernels with many
# bits of mmap randomisation; running without randomisation avoids "unexpected memory
# mapping" aborts.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# The kill test is left out: its writers are killed within 40 ms of their start, and under
# ThreadSanitizer a forked child needs longer than that to write anything, so it would check
# nothing and fail for it. It runs one thread per process anyway.
exec setarch "$(uname -m)" -R "$build/tests/core_tests" --gtest_filter=-StoreCrash.KilledWritersLeaveOnlyCompleteFiles "$@"
