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

start_sim "${simArgs[@]}"
/usr/bin/time -v -o "$work/time" "$cli" "${all[@]}" --dry-run --conmon-port "$port" >"$work/out" 2>"$work/err" || {
  tail -30 "$work/out" "$work/err" >&2
  exit 1
}
planned=$(grep -c "  update$" "$work/out" || true)
echo "$units units, the plan alone (--dry-run): wall $(time_wall "$work/time") s, $planned to update"
stop_sim

for parallel in 1 4 10; do
  start_sim "${simArgs[@]}"
  fleet_run "update --all --parallel $parallel" "${all[@]}" --parallel "$parallel"
  stop_sim
done
