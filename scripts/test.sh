#!/usr/bin/env bash
# The README's test command: installs what is needed, builds, and runs the whole test suite
# through CTest, then again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Many tests run real sockets, threads and child processes against the clock on a machine that
# may be busy: a test that fails is run once more before the run counts it as failed.
retry="--repeat until-pass:2"

echo "== tests =="
bash "$top/scripts/build.sh" "$top/build"
ctest --test-dir "$top/build" --output-on-failure -j"$jobs" --timeout 300 $retry

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
bash "$top/scripts/build.sh" "$top/build-asan" -DREFLASHER_SANITIZE=ON -DREFLASHER_BUILD_BENCHMARKS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" --timeout 600 $retry
