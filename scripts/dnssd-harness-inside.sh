#!/usr/bin/env bash
# The inside of scripts/dnssd-harness.sh: runs as the first process of fresh namespaces, brings
# up loopback for multicast, a private system D-Bus, avahi-daemon and dnsmasq, runs the program
# and hands back its exit code. Every wait for a daemon is bounded.
set -eu

fail() {
  echo "dnssd-harness: $*" >&2
  exit 97
}

# /run is private to this mount namespace: the machine's bus socket and avahi-daemon's pid
# file and socket stay hidden, and the daemons here write theirs into a tmpfs that goes away.
mount -t tmpfs -o mode=0755 reflasher-harness /run
mkdir -p /run/dbus /run/avahi-daemon /run/reflasher-harness
state=/run/reflasher-harness
hostname reflasher-harness

# Loopback carries the multicast DNS traffic: it needs the MULTICAST flag and a route for the
# multicast range.
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo

cat >"$state/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
# --fork returns once the bus listens.
dbus-daemon --config-file="$state/bus.conf" --fork --nopidfile --print-address=1 >"$state/bus.address" ||
  fail "dbus-daemon did not start"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket

cat >"$state/avahi.conf" <<'CONF'
[server]
host-name=reflasher-harness
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=0
ratelimit-burst=0

[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
CONF
# Tests that stop the daemon start it again with the same script.
cat >"$state/start-avahi.sh" <<SCRIPT
#!/usr/bin/env bash
avahi-daemon --daemonize --no-drop-root --no-chroot --no-rlimits --file="$state/avahi.conf" \\
  >"$state/avahi.log" 2>&1 || { cat "$state/avahi.log" >&2; exit 1; }
# The daemon answers on the bus at once but announces its host name for a moment; wait until
# it says it runs (state 2), at most 10 s.
for _ in \$(seq 1 200); do
  if dbus-send --system --print-reply --reply-timeout=500 --dest=org.freedesktop.Avahi / \\
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q "int32 2"; then
    exit 0
  fi
  sleep 0.05
done
echo "avahi-daemon did not reach its running state within 10 s" >&2
exit 1
SCRIPT
export REFLASHER_HARNESS_START_AVAHI="$state/start-avahi.sh"
bash "$REFLASHER_HARNESS_START_AVAHI" || fail "avahi-daemon did not start"

# dnsmasq serves a small zone of its own and forwards nothing; it returns (daemonised) only
# after its socket is bound.
export REFLASHER_HARNESS_DNS=127.0.0.1
export REFLASHER_HARNESS_DNS_PORT=53
export REFLASHER_HARNESS_DOMAIN=harness.test
dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces --listen-address=127.0.0.1 \
  --port=53 --user=root --pid-file="$state/dnsmasq.pid" --local=/harness.test/ \
  --srv-host=default._dante-ddm-c._tcp.harness.test,ddm.harness.test,8443,0,0 \
  --txt-record=default._dante-ddm-c._tcp.harness.test,"path=/ddm" \
  --host-record=ddm.harness.test,127.0.0.1 || fail "dnsmasq did not start"

export REFLASHER_HARNESS=1
status=0
"$@" || status=$?
avahi-daemon --kill >/dev/null 2>&1 || true
exit "$status"
