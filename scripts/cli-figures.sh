#!/usr/bin/env bash
# cli-figures.sh [build dir] [runs]: a whole update of the embedded image through reflasher-cli
# against reflasher-sim, with no added delay and with 2 ms added to every unit answer. Each run
# gets a fresh simulator (a unit leaves its bootloader after an update). Prints the median over
# the runs of: wall time, CPU time (user + system) and peak memory of the updater process, the
# update's own seconds and records per second.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${2:-3}
cli="$build/cli/reflasher-cli"
simbin="$build/sim/app/reflasher-sim"
source "$top/scripts/figures-sim.sh"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for delay in 0 2; do
  : >"$work/rows"
  for _ in $(seq "$runs"); do
    start_sim --delay-answers "$delay" --unit TKM1-A:bootloader
    # --json: the update runs in this one process (no child), so the figures are the updater's.
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$cli" update --device TKM1-A --conmon-port "$port" --yes --json >"$work/out" 2>"$work/err"
    result=$(grep '"event":"result"' "$work/out")
    case "$result" in *'"records_sent":6249'*) ;; *) echo "run failed: $result" >&2; exit 1 ;; esac
    seconds=$(sed -n 's/.*"seconds":\([0-9.e+-]*\).*/\1/p' <<<"$result")
    read -r wall user sys rss <"$work/time"
    echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $rss $seconds" >>"$work/rows"
    stop_sim
  done
  wall=$(cut -d' ' -f1 "$work/rows" | median)
  cpu=$(cut -d' ' -f2 "$work/rows" | median)
  rss=$(cut -d' ' -f3 "$work/rows" | median)
  upd=$(cut -d' ' -f4 "$work/rows" | median)
  echo "added delay ${delay} ms, median of $runs: wall ${wall} s, CPU ${cpu} s, peak RSS ${rss} KiB," \
       "update ${upd} s, $(awk -v s="$upd" 'BEGIN { printf "%.0f", 6249 / s }') records/s"
done
