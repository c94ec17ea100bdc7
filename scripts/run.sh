#!/usr/bin/env bash
# The README's run command: installs what is needed, builds, and runs the updater's main job on
# its built-in default: a whole firmware update of a simulated TKM-1 unit through reflasher-sim,
# which plays the local Dante ConMon service and the unit behind it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
# Only the two programs it runs: the tests and benchmarks are built by scripts/test.sh.
bash "$top/scripts/build.sh" "$top/build" -- reflasher-cli reflasher-sim >/dev/null

cli="$top/build/cli/reflasher-cli"
unit=TKM1-Demo
simlog=$(mktemp)
sim=

stop_sim() {
  if [ -n "$sim" ]; then
    kill -TERM "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=
  fi
}
trap 'stop_sim; rm -f "$simlog"' EXIT

"$cli" info
echo

# Free ports, so that a real Dante ConMon service on 8900 (or a second run) is left alone.
"$top/build/sim/app/reflasher-sim" --conmon-port 0 --manager-port 0 --quiet --unit "$unit:bootloader" \
  >"$simlog" 2>&1 &
sim=$!
port=
for _ in $(seq 100); do
  if grep -q "manager service on" "$simlog"; then
    port=$(sed -n 's/.*local ConMon service on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$simlog")
    break
  fi
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run: reflasher-sim did not start:" >&2
  cat "$simlog" >&2
  exit 1
fi
echo "Simulated unit $unit in its bootloader behind the local ConMon service on 127.0.0.1:$port"
"$cli" query --device "$unit" --conmon-port "$port"
echo

status=0
"$cli" update --device "$unit" --conmon-port "$port" --yes || status=$?

stop_sim
echo
grep "unit $unit:" "$simlog" | sed 's/^reflasher-sim: /Simulator: /' || true
exit "$status"
