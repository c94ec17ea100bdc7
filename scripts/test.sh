#!/usr/bin/env bash
# The README's test command: installs what is needed, checks the format, builds with warnings as
# errors, and runs the whole test suite through CTest; then again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded tests built with ThreadSanitizer. A failing test
# fails the run: nothing is retried.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s) =="; }

phase "format"
bash "$top/scripts/check-format.sh"

phase "tests"
bash "$top/scripts/build.sh" "$top/build" -DREFLASHER_WERROR=ON
ctest --test-dir "$top/build" --output-on-failure -j"$jobs" --timeout 300

phase "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$top/scripts/build.sh" "$top/build-asan" -DREFLASHER_SANITIZE=ON \
  -DREFLASHER_BUILD_BENCHMARKS=OFF -DREFLASHER_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" --timeout 600

phase "threaded tests under ThreadSanitizer"
bash "$top/scripts/build.sh" "$top/build-tsan" -DREFLASHER_TSAN=ON -DREFLASHER_BUILD_GUI=OFF \
  -DREFLASHER_BUILD_BENCHMARKS=OFF -DREFLASHER_WERROR=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$top/build-tsan" --output-on-failure -j"$jobs" --timeout 600

phase "done"
