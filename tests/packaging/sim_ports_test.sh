#!/usr/bin/env bash
# sim_ports_test.sh <reflasher-sim>: the simulator, started without port options, serves the
# local services on ports of its own and never on the real Dante services' 8900 and 8850; asked
# for port 0 it takes free ones.
set -euo pipefail
sim=$1
log=$(mktemp)
pid=
trap '[ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }; rm -f "$log"' EXIT

# ports ARGS...: starts the simulator, waits (bounded) until it names both ports, prints them.
ports() {
  # Emptied here, before the simulator starts in the background: the loop below may look before
  # the background shell has opened the log, and must not find the previous run's lines.
  : >"$log"
  "$sim" --quiet "$@" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q "manager service on" "$log" && break
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; echo "reflasher-sim ended" >&2; exit 1; }
    sleep 0.05
  done
  conmon=$(sed -n 's/.*local ConMon service on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
  manager=$(sed -n 's/.*manager service on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
  kill "$pid"
  wait "$pid" || true
  pid=
  echo "$conmon $manager"
}

read -r conmon manager < <(ports --unit TKM1-Demo:bootloader)
[ "$conmon $manager" = "18900 18850" ] || {
  echo "default ports: ConMon $conmon, manager $manager (expected 18900 18850)" >&2
  exit 1
}
read -r conmon manager < <(ports --conmon-port 0 --manager-port 0)
case " $conmon $manager " in
  *" 8900 "* | *" 8850 "* | *"  "*) echo "port 0 gave ConMon '$conmon', manager '$manager'" >&2; exit 1 ;;
esac
grep -q "default 18900" <("$sim" --help) || { echo "--help does not name the default port" >&2; exit 1; }
echo "reflasher-sim: default ports 18900 and 18850"
