#!/usr/bin/env bash
# site-figures.sh [build dir] [units]: `reflasher-cli update --all --yes` on a site of simulated
# units (all older than the release, in their bootloader, announced through avahi-daemon) with
# --parallel 1, 4 and 10, each against a fresh simulator, in the private network of
# scripts/dnssd-harness.sh (it runs itself there). Prints the plan alone (a dry run) and then
# per run: wall time (browse of 2 s, plan and updates), the speed-up over --parallel 1, CPU time
# (user + system, all processes of the run) and the largest resident set of any one process of
# the run, from /usr/bin/time -v.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${REFLASHER_HARNESS:-}" ]; then
  [ -z "${REFLASHER_HARNESS_SKIP:-}" ] || { echo "site-figures: $REFLASHER_HARNESS_SKIP" >&2; exit 1; }
  exec bash "$top/scripts/dnssd-harness.sh" bash "$0" "$@"
fi
build=${1:-$top/build}
units=${2:-20}
cli="$build/cli/reflasher-cli"
simbin="$build/sim/app/reflasher-sim"
source "$top/scripts/figures-sim.sh"

simArgs=(--advertise)
for i in $(seq "$units"); do simArgs+=(--unit "TKM1-$i:bootloader"); done
all=(update --all --network lo --seconds 2)

seconds() {
  sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}

start_sim "${simArgs[@]}"
/usr/bin/time -v -o "$work/time" "$cli" "${all[@]}" --dry-run --conmon-port "$port" >"$work/out" 2>"$work/err" || {
  tail -30 "$work/out" "$work/err" >&2
  exit 1
}
planned=$(grep -c "  update$" "$work/out" || true)
echo "$units units, the plan alone (--dry-run): wall $(seconds "$work/time") s, $planned to update"
stop_sim

base=
for parallel in 1 4 10; do
  start_sim "${simArgs[@]}"
  /usr/bin/time -v -o "$work/time" "$cli" "${all[@]}" --parallel "$parallel" \
    --conmon-port "$port" --yes >"$work/out" 2>"$work/err" || {
    tail -30 "$work/out" "$work/err" >&2
    exit 1
  }
  ok=$(grep -c "  success  " "$work/out" || true)
  [ "$ok" -eq "$units" ] || { echo "only $ok of $units units succeeded" >&2; tail -30 "$work/out" >&2; exit 1; }
  wall=$(seconds "$work/time")
  user=$(sed -n 's/.*User time (seconds): //p' "$work/time")
  sys=$(sed -n 's/.*System time (seconds): //p' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  [ -n "$base" ] || base=$wall
  echo "$units units, update --all --parallel $parallel: wall ${wall} s, speed-up" \
    "$(awk -v b="$base" -v w="$wall" 'BEGIN { printf "%.2f", b / w }'), CPU" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s (user $user, system $sys)," \
    "largest process ${rss} KiB"
  stop_sim
done
