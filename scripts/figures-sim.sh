# Sourced by the figure scripts: a work folder and a history of their own (never the user's),
# and a reflasher-sim on free ports that is stopped however the script ends.
# Needs $simbin; start_sim ARGS... sets $sim and $port, stop_sim ends it.
work=$(mktemp -d)
export XDG_STATE_HOME="$work"
sim=
cleanup() {
  if [ -n "$sim" ]; then kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_sim() {
  "$simbin" --conmon-port 0 --manager-port 0 --quiet "$@" >"$work/sim.log" 2>&1 &
  sim=$!
  port=
  for _ in $(seq 100); do
    if grep -q "manager service on" "$work/sim.log"; then
      port=$(sed -n 's/.*local ConMon service on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
      break
    fi
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/sim.log" >&2; exit 1; }
}

stop_sim() {
  kill -TERM "$sim"
  wait "$sim" 2>/dev/null || true
  sim=
}
