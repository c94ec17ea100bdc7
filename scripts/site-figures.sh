#!/usr/bin/env bash
# site-figures.sh [build dir] [units] [runs]: a site of simulated units (all older than the
# release, in their bootloader, announced through avahi-daemon), updated with 4 and with 10 at a
# time through `reflasher-cli update --all --yes --parallel N` and through the site window
# (tools/ui reflasher-site-driver: opens the window offscreen, plans, chooses every unit, runs),
# each run against a fresh simulator, in the private network of scripts/dnssd-harness.sh (it
# runs itself there). Both browse for 2 s. Prints the plan alone (a dry run), then per front and
# setting the wall time of every run (browse, plan and updates) and their median. SITE_PARALLEL
# names other settings ("4 10" by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${REFLASHER_HARNESS:-}" ]; then
  [ -z "${REFLASHER_HARNESS_SKIP:-}" ] || { echo "site-figures: $REFLASHER_HARNESS_SKIP" >&2; exit 1; }
  exec bash "$top/scripts/dnssd-harness.sh" bash "$0" "$@"
fi
build=${1:-$top/build}
units=${2:-20}
runs=${3:-3}
cli="$build/cli/reflasher-cli"
simbin="$build/sim/app/reflasher-sim"
driver="$build/tools/ui/reflasher-site-driver"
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

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One timed run of a front; fails unless every unit was updated.
cli_run() {
  local parallel=$1 start end ok
  start=$(date +%s.%N)
  "$cli" "${all[@]}" --parallel "$parallel" --conmon-port "$port" --yes --json >"$work/out" 2>"$work/err" || {
    tail -30 "$work/out" "$work/err" >&2
    return 1
  }
  end=$(date +%s.%N)
  ok=$(grep -c '"event":"result".*"exit_code":0' "$work/out" || true)
  [ "$ok" -eq "$units" ] || { echo "cli: only $ok of $units units succeeded" >&2; return 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}
window_run() {
  local parallel=$1 start end
  start=$(date +%s.%N)
  "$driver" --cli "$cli" --network lo --seconds 2 --conmon-port "$port" --parallel "$parallel" --all \
    >"$work/out" 2>"$work/err" || {
    tail -30 "$work/out" "$work/err" >&2
    return 1
  }
  end=$(date +%s.%N)
  grep -q "updated $units, skipped 0, failed 0" "$work/out" || { cat "$work/out" >&2; return 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}

for parallel in ${SITE_PARALLEL:-4 10}; do
  for front in cli window; do
    times=()
    for _ in $(seq "$runs"); do
      start_sim "${simArgs[@]}"
      # A failed run ends the script (a command substitution alone would not).
      t=$("${front}_run" "$parallel") || exit 1
      times+=("$t")
      stop_sim
    done
    label=$([ "$front" = cli ] && echo "update --all --parallel $parallel" || echo "site window, $parallel at a time")
    echo "$units units, $label: median $(median "${times[@]}") s (runs: ${times[*]})"
  done
done
