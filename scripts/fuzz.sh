#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $QUOR_FUZZ_BUILD_DIR) and runs each on its
# corpus in fuzz/corpus/, which grows with what the run finds worth keeping.
#   scripts/fuzz.sh [RUNS] [TARGET...]   RUNS: executions per target (default 10000000)
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's default clang and the sanitizer runtime of that version (clang 14 on Debian 12,
# 19 on Debian 13), through the packages that follow the default.
scripts/install-deps.sh clang libclang-rt-dev

runs=${1:-10000000}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(store_message scheme_path update_feed bundle_manifest decimal_text fetch_url)

build=${QUOR_FUZZ_BUILD_DIR:-build-fuzz}
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DQUOR_FUZZ=ON \
  -DQUOR_BUILD_TESTS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1 ${UBSAN_OPTIONS:-}"
mkdir -p "$build/findings"
for t in "${targets[@]}"; do
  echo "== $t: $runs executions"
  "$build/fuzz/fuzz_$t" -runs="$runs" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "fuzz/corpus/$t"
done
