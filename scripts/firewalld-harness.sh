#!/usr/bin/env bash
# Starts firewalld inside the private namespaces of scripts/dnssd-harness.sh, on the harness's
# own system bus, with a configuration of its own under the harness's /run (a tmpfs that goes
# away with the namespace). The machine's /etc/firewalld, its log and its packet filter stay
# untouched: the rules firewalld writes live in the namespace's own network stack.
#
#   bash scripts/firewalld-harness.sh start    # returns once firewalld answers (at most 15 s)
#
# Exits 0 when firewalld runs; 98 with the reason on standard error when firewalld cannot run
# here (not inside the harness, not installed); 97 when it did not come up.
set -u

if [ "${REFLASHER_HARNESS:-}" != "1" ]; then
  echo "runs only inside scripts/dnssd-harness.sh (it starts a firewall)" >&2
  exit 98
fi
if ! command -v firewalld >/dev/null 2>&1 || ! command -v firewall-cmd >/dev/null 2>&1; then
  echo "firewalld is not installed (scripts/install-deps.sh installs it where no init system would start it on the machine)" >&2
  exit 98
fi

dir=/run/reflasher-harness/firewalld
rm -rf "$dir"
mkdir -p "$dir/config"
cat >"$dir/config/firewalld.conf" <<'CONF'
DefaultZone=public
CleanupOnExit=yes
Lockdown=no
IPv6_rpfilter=yes
IndividualCalls=no
LogDenied=off
FirewallBackend=nftables
FlushAllOnReload=yes
CONF

firewalld --nofork --nopid --system-config "$dir/config" --log-target file \
  --log-file "$dir/firewalld.log" >"$dir/stdout.log" 2>&1 &
echo $! >"$dir/pid"
for _ in $(seq 1 300); do
  if [ "$(firewall-cmd --state 2>/dev/null)" = "running" ]; then exit 0; fi
  if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
  sleep 0.05
done
echo "firewalld did not come up within 15 s:" >&2
cat "$dir/firewalld.log" "$dir/stdout.log" >&2 2>/dev/null
exit 97
