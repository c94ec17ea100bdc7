#!/usr/bin/env bash
# run-gui.sh: builds the desktop program and the simulator, starts reflasher-sim with two
# TKM-1 units (one in its bootloader, one running its application) and then reflasher on this
# desktop. The simulator stops when the program ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target reflasher reflasher-sim >/dev/null
"$dir/sim/app/reflasher-sim" --unit TKM-1-Studio:bootloader --unit TKM-1-Stage:application &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
"$dir/ui/reflasher"
