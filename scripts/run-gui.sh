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
log=$(mktemp)
# The window talks to the local services on their real ports, so the simulator is told to take
# them (it keeps off them by default); a real Dante service running here makes this refuse.
"$dir/sim/app/reflasher-sim" --conmon-port 8900 --manager-port 8850 --quiet --unit TKM-1-Studio:bootloader --unit TKM-1-Stage:application \
  >"$log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; rm -f "$log"' EXIT
# Wait until the simulator serves both ports, or give up if it ended (a port already taken).
for _ in $(seq 50); do
  grep -q "manager service on" "$log" && break
  if ! kill -0 "$sim" 2>/dev/null; then
    cat "$log" >&2
    echo "run-gui.sh: reflasher-sim did not start" >&2
    exit 1
  fi
  sleep 0.1
done
"$dir/ui/reflasher"
