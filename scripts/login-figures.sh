#!/usr/bin/env bash
# login-figures.sh [build dir] [runs]: the time from the login dialog's Login button to the
# domain list shown in the main window, through the real widgets (offscreen) and the domain
# handler, against reflasher-sim's Domain Manager on loopback.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="${1:-$top/build}"
runs="${2:-20}"
cmake --build "$dir" --target reflasher-login-figures reflasher-sim >/dev/null
simbin="$dir/sim/app/reflasher-sim"
. "$top/scripts/figures-sim.sh"
start_sim --ddm
https=
for _ in $(seq 50); do
  https=$(sed -n 's/.*Domain Manager on https:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
  [ -n "$https" ] && break
  sleep 0.1
done
[ -n "$https" ] || { cat "$work/sim.log" >&2; exit 1; }
"$dir/tools/ui/reflasher-login-figures" "$https" "$runs"
