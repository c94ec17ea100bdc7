#!/usr/bin/env bash
# Shows unit discovery on a machine without a Dante network: in a private network with its own
# avahi-daemon (scripts/dnssd-harness.sh, as root), reflasher-sim announces three units of this
# model and one of another model, and reflasher-cli discover finds the three; the plan of a
# whole site's update (update --all --dry-run) says what would be done with each of the four.
#
#   bash scripts/discover-demo.sh [build dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$top/build}"

if [ -z "${REFLASHER_HARNESS:-}" ]; then
  exec bash "$top/scripts/dnssd-harness.sh" bash "$0" "$build"
fi
if [ -n "${REFLASHER_HARNESS_SKIP:-}" ]; then
  echo "discover-demo: no private network for avahi-daemon: $REFLASHER_HARNESS_SKIP" >&2
  exit 1
fi

simlog=$(mktemp)
trap 'kill -TERM "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -f "$simlog"' EXIT
"$build/sim/app/reflasher-sim" --conmon-port 0 --manager-port 0 --advertise \
  --unit TKM1-Studio:application --unit TKM1-Stage:bootloader --unit TKM1-Foyer:application \
  --advertise-extra 1 >"$simlog" 2>&1 &
sim=$!
# The manager service starts last: once it is announced, every unit is.
for _ in $(seq 100); do
  grep -q "ConMon manager service on" "$simlog" && break
  sleep 0.1
done

# The simulator's local ConMon service, through which the units answer version queries.
port=$(sed -n 's/.*local ConMon service on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$simlog" | head -1)

echo "\$ reflasher-cli discover --network lo"
"$build/cli/reflasher-cli" discover --network lo
echo
echo "\$ reflasher-cli discover --network lo --versions --json --conmon-port $port"
"$build/cli/reflasher-cli" discover --network lo --versions --json --conmon-port "$port"
echo
echo "\$ reflasher-cli update --all --network lo --dry-run --conmon-port $port"
"$build/cli/reflasher-cli" update --all --network lo --dry-run --conmon-port "$port" || true
