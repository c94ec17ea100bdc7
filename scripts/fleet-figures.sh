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

for parallel in 1 4 10; do
  start_sim "${simArgs[@]}"
  fleet_run "--parallel $parallel" update "${cliArgs[@]}" --parallel "$parallel"
  stop_sim
done
