#!/usr/bin/env bash
# fleet-figures.sh [build dir] [units]: a fleet of simulated units (all older than the release,
# in their bootloader) updated by one `reflasher-cli update --device ... --device ...` with
# --parallel 1, 4 and 10, each against a fresh simulator. Prints per run: wall time, the
# speed-up over --parallel 1, CPU time (user + system, all processes of the run) and the largest
# resident set of any one process of the run, from /usr/bin/time -v.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
units=${2:-20}
cli="$build/cli/reflasher-cli"
simbin="$build/sim/app/reflasher-sim"
source "$top/scripts/figures-sim.sh"

simArgs=()
cliArgs=()
for i in $(seq "$units"); do
  simArgs+=(--unit "TKM1-$i:bootloader")
  cliArgs+=(--device "TKM1-$i")
done

base=
for parallel in 1 4 10; do
  start_sim "${simArgs[@]}"
  /usr/bin/time -v -o "$work/time" "$cli" update "${cliArgs[@]}" --parallel "$parallel" \
    --conmon-port "$port" --yes >"$work/out" 2>"$work/err" || {
    tail -30 "$work/out" "$work/err" >&2
    exit 1
  }
  ok=$(grep -c "  success  " "$work/out" || true)
  [ "$ok" -eq "$units" ] || { echo "only $ok of $units units succeeded" >&2; tail -30 "$work/out" >&2; exit 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  user=$(sed -n 's/.*User time (seconds): //p' "$work/time")
  sys=$(sed -n 's/.*System time (seconds): //p' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  [ -n "$base" ] || base=$wall
  echo "$units units, --parallel $parallel: wall ${wall} s, speed-up" \
    "$(awk -v b="$base" -v w="$wall" 'BEGIN { printf "%.2f", b / w }'), CPU" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s (user $user, system $sys)," \
    "largest process ${rss} KiB"
  stop_sim
done
