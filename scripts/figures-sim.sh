# Sourced by the figure scripts: a work folder and a history of their own (never the user's),
# and a reflasher-sim on free ports that is stopped however the script ends.
# Needs $simbin (and $cli and $units for fleet_run); start_sim ARGS... sets $sim and $port,
# stop_sim ends it.
work=$(mktemp -d)
export XDG_STATE_HOME="$work"
sim=
cleanup() {
  if [ -n "$sim" ]; then kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_sim() {
  # Emptied first: the simulator truncates it only once it runs, and the wait below must not
  # read the previous simulator's ports meanwhile.
  : >"$work/sim.log"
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

# Wall seconds of a /usr/bin/time -v report.
time_wall() {
  sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}

# fleet_run LABEL CLI-ARGS...: one reflasher-cli run that updates all $units units, under
# /usr/bin/time -v, against the simulator started last. Fails unless every unit succeeded;
# prints the wall time, the speed-up over the first such run ($base), the CPU time of all its
# processes and the largest resident set of any one of them.
base=
fleet_run() {
  local label=$1
  shift
  /usr/bin/time -v -o "$work/time" "$cli" "$@" --conmon-port "$port" --yes \
    >"$work/out" 2>"$work/err" || {
    tail -30 "$work/out" "$work/err" >&2
    exit 1
  }
  local ok wall user sys rss
  ok=$(grep -c "  success  " "$work/out" || true)
  [ "$ok" -eq "$units" ] || { echo "only $ok of $units units succeeded" >&2; tail -30 "$work/out" >&2; exit 1; }
  wall=$(time_wall "$work/time")
  user=$(sed -n 's/.*User time (seconds): //p' "$work/time")
  sys=$(sed -n 's/.*System time (seconds): //p' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  [ -n "$base" ] || base=$wall
  echo "$units units, $label: wall ${wall} s, speed-up" \
    "$(awk -v b="$base" -v w="$wall" 'BEGIN { printf "%.2f", b / w }'), CPU" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') s (user $user, system $sys)," \
    "largest process ${rss} KiB"
}
