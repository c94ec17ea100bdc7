#!/usr/bin/env bash
# plan-figures.sh [build dir] [units] [runs]: the wall time of a plan, `reflasher-cli update
# --all --network lo --dry-run` with default settings (browse of at most 5 s), on a site of
# simulated units (default 20, older than the release, in their bootloader, announced through
# avahi-daemon) in the private network of scripts/dnssd-harness.sh (it runs itself there).
# Each way runs `runs` times (default 5) against one simulator; prints every run and the
# median: with --full-browse (the browse waits all 5 s, as every plan did before it could end
# early) and without (it ends once avahi's first answers are in and no unit came for 0.5 s).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${REFLASHER_HARNESS:-}" ]; then
  [ -z "${REFLASHER_HARNESS_SKIP:-}" ] || { echo "plan-figures: $REFLASHER_HARNESS_SKIP" >&2; exit 1; }
  exec bash "$top/scripts/dnssd-harness.sh" bash "$0" "$@"
fi
build=${1:-$top/build}
units=${2:-20}
runs=${3:-5}
cli="$build/cli/reflasher-cli"
simbin="$build/sim/app/reflasher-sim"
source "$top/scripts/figures-sim.sh"

simArgs=(--advertise)
for i in $(seq "$units"); do simArgs+=(--unit "TKM1-$i:bootloader"); done
start_sim "${simArgs[@]}"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for way in "--full-browse" ""; do
  walls=()
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086
    /usr/bin/time -v -o "$work/time" "$cli" update --all --network lo --dry-run $way \
      --conmon-port "$port" >"$work/out" 2>"$work/err" || {
      tail -30 "$work/out" "$work/err" >&2
      exit 1
    }
    planned=$(grep -c "  update$" "$work/out" || true)
    [ "$planned" -eq "$units" ] || { echo "planned $planned of $units units" >&2; cat "$work/out" >&2; exit 1; }
    walls+=("$(time_wall "$work/time")")
  done
  label=${way:-"ends early (default)"}
  echo "$units-unit plan, $label: wall ${walls[*]} s; median $(printf '%s\n' "${walls[@]}" | median) s"
done
