#!/usr/bin/env bash
# ddm-figures.sh [build dir] [runs]: a whole update of the embedded image through reflasher-cli,
# over the local ConMon service, through reflasher-sim's Domain Manager (login, the domain made
# current, every command relayed over the TLS link), and through a Domain Manager that leaves
# Nagle's algorithm on at its end of the link (--ddm-nagle), alternating in one run. Each update
# gets a fresh simulator. Prints the median over the runs of: wall time and CPU time (user +
# system) of the updater process (the Domain Manager's includes its login), the update's own
# seconds and records per second, and each route's wall time against the local one.
set -euo pipefail
trap 'echo "ddm-figures: line $LINENO failed" >&2' ERR
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${2:-3}
cli="$build/cli/reflasher-cli"
simbin="$build/sim/app/reflasher-sim"
source "$top/scripts/figures-sim.sh"
export REFLASHER_DDM_PASSWORD=secret

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/local" && : >"$work/ddm" && : >"$work/nagle"
for _ in $(seq "$runs"); do
  for route in local ddm nagle; do
    nagle=()
    [ "$route" = nagle ] && nagle=(--ddm-nagle)
    start_sim --unit TKM1-A:bootloader --ddm "${nagle[@]}"
    for _ in $(seq 100); do grep -q "Domain Manager relays" "$work/sim.log" && break; sleep 0.1; done
    extra=()
    if [ "$route" != local ]; then
      ddm_port=$(sed -n 's/.*Domain Manager on https:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
      extra=(--ddm "127.0.0.1:$ddm_port" --user admin --domain "Studio A")
    fi
    # --json: the update runs in this one process (no child), so the figures are the updater's.
    /usr/bin/time -f "%e %U %S" -o "$work/time" \
      "$cli" update --device TKM1-A --conmon-port "$port" --yes --json "${extra[@]}" \
      >"$work/out" 2>"$work/err" || true
    result=$(grep '"event":"result"' "$work/out" || true)
    case "$result" in
      *'"records_sent":6249'*) ;;
      *) echo "$route run failed: $result" >&2; tail -n 5 "$work/err" "$work/sim.log" >&2; exit 1 ;;
    esac
    seconds=$(sed -n 's/.*"seconds":\([0-9.e+-]*\).*/\1/p' <<<"$result")
    read -r wall user sys <"$work/time"
    echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $seconds" >>"$work/$route"
    stop_sim
    if [ "$route" != local ] && ! grep -q "Domain Manager relayed [1-9]" "$work/sim.log"; then
      echo "the Domain Manager relayed nothing" >&2; exit 1
    fi
  done
done
localwall=$(cut -d' ' -f1 "$work/local" | median)
for route in local ddm nagle; do
  wall=$(cut -d' ' -f1 "$work/$route" | median)
  cpu=$(cut -d' ' -f2 "$work/$route" | median)
  upd=$(cut -d' ' -f3 "$work/$route" | median)
  case "$route" in
    local) name="local ConMon service" ;;
    ddm) name="Domain Manager" ;;
    nagle) name="Domain Manager, Nagle on" ;;
  esac
  printf '%-25s median of %s: wall %6.2f s (%.2fx local), CPU %.2f s, update %.2f s, %s records/s\n' \
    "$name," "$runs" "$wall" "$(awk -v w="$wall" -v l="$localwall" 'BEGIN { print w / l }')" \
    "$cpu" "$upd" "$(awk -v s="$upd" 'BEGIN { printf "%.0f", 6249 / s }')"
done
