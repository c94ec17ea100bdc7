#!/usr/bin/env bash
# discover-figures.sh [UNITS...]: how quickly the Discover dialog fills. For each count (default
# 1 and 100) reflasher-sim announces that many units of the build's model through an
# avahi-daemon in a private network (scripts/dnssd-harness.sh, as root); once every unit is
# announced, the main window's "&Discover..." is pressed and the dialog's list is watched:
# the time to the first unit shown, how many are listed within the browse's five seconds, and
# when the last one came.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target reflasher-discover-figures reflasher-sim >/dev/null
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 100)
for units in "${counts[@]}"; do
  echo "== $units announced unit(s)"
  bash "$top/scripts/dnssd-harness.sh" "$dir/tools/ui/reflasher-discover-figures" \
    "$dir/sim/app/reflasher-sim" "$units" 2>/dev/null
done
