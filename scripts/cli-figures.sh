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
work=$(mktemp -d)
# The runs go into a history of their own, not the user's.
export XDG_STATE_HOME="$work"
sim=
cleanup() {
  if [ -n "$sim" ]; then kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for delay in 0 2; do
  : >"$work/rows"
  for _ in $(seq "$runs"); do
    "$simbin" --conmon-port 0 --manager-port 0 --quiet --delay-answers "$delay" --unit TKM1-A:bootloader \
      >"$work/sim.log" 2>&1 &
    sim=$!
    port=
    for _ in $(seq 100); do
      if grep -q "manager service on" "$work/sim.log"; then
        port=$(sed -n 's/.*local ConMon service on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
        break
      fi
      sleep 0.1
    done
    [ -n "$port" ] || { cat "$work/sim.log" >&2; exit 1; }
    # --json: the update runs in this one process (no child), so the figures are the updater's.
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$cli" update --device TKM1-A --conmon-port "$port" --yes --json >"$work/out" 2>"$work/err"
    result=$(grep '"event":"result"' "$work/out")
    case "$result" in *'"records_sent":6249'*) ;; *) echo "run failed: $result" >&2; exit 1 ;; esac
    seconds=$(sed -n 's/.*"seconds":\([0-9.e+-]*\).*/\1/p' <<<"$result")
    read -r wall user sys rss <"$work/time"
    echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $rss $seconds" >>"$work/rows"
    kill -TERM "$sim"; wait "$sim" 2>/dev/null || true; sim=
  done
  wall=$(cut -d' ' -f1 "$work/rows" | median)
  cpu=$(cut -d' ' -f2 "$work/rows" | median)
  rss=$(cut -d' ' -f3 "$work/rows" | median)
  upd=$(cut -d' ' -f4 "$work/rows" | median)
  echo "added delay ${delay} ms, median of $runs: wall ${wall} s, CPU ${cpu} s, peak RSS ${rss} KiB," \
       "update ${upd} s, $(awk -v s="$upd" 'BEGIN { printf "%.0f", 6249 / s }') records/s"
done
