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
phase_name=""
phase_start=$SECONDS
durations=()
# Marks the start of a phase and records how long the one before took, so that the end of the
# run can show where its time went against the budget.
phase() {
  if [ -n "$phase_name" ]; then durations+=("$((SECONDS - phase_start)) s  $phase_name"); fi
  phase_name="$1"
  phase_start=$SECONDS
  echo "== $1 ($((SECONDS - started)) s) =="
}
# The ten slowest tests of a CTest run, from its log of "Test #N: name ... Passed  1.23 sec".
slowest() {
  echo "-- the ten slowest tests of $1:"
  # sed reads to the end where head would stop early, so nothing upstream dies of SIGPIPE
  # under pipefail
  { grep -E 'Test +#[0-9]+: .* sec$' "$2" || true; } |
    sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 s  \1/' | sort -rn |
    sed -n '1,10s/^/   /p'
}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

phase "format"
bash "$top/scripts/check-format.sh"

phase "layers"
bash "$top/scripts/check-layers.sh"

phase "tests"
bash "$top/scripts/build.sh" "$top/build" -DREFLASHER_WERROR=ON
ctest --test-dir "$top/build" --output-on-failure -j"$jobs" --timeout 300 | tee "$logs/plain"
slowest "the plain build" "$logs/plain"

phase "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$top/scripts/build.sh" "$top/build-asan" -DREFLASHER_SANITIZE=ON \
  -DREFLASHER_BUILD_BENCHMARKS=OFF -DREFLASHER_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" --timeout 600 | tee "$logs/asan"
slowest "the AddressSanitizer build" "$logs/asan"

phase "threaded tests under ThreadSanitizer"
bash "$top/scripts/build.sh" "$top/build-tsan" -DREFLASHER_TSAN=ON -DREFLASHER_BUILD_GUI=OFF \
  -DREFLASHER_BUILD_BENCHMARKS=OFF -DREFLASHER_WERROR=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$top/build-tsan" --output-on-failure -j"$jobs" --timeout 600 | tee "$logs/tsan"
slowest "the ThreadSanitizer build" "$logs/tsan"

phase "done"
# CI stops a run at 90 minutes; we keep it under 30 on a 2-core machine.
echo "-- time per phase (whole run $((SECONDS - started)) s; target under 1800 s, limit 5400 s):"
printf '   %s\n' "${durations[@]}"
if [ $((SECONDS - started)) -gt 1800 ]; then
  echo "test: this run took longer than its 30-minute target; see the phases and slowest tests above" >&2
fi
