#!/usr/bin/env bash
# Runs a program in a private network, mount, PID and host-name namespace that has its own
# system D-Bus, avahi-daemon and dnsmasq, so that DNS-SD and unicast DNS tests meet real daemons
# without ever touching the machine's own bus, avahi-daemon or resolver:
#
#   bash scripts/dnssd-harness.sh PROGRAM [ARGS...]
#
# Where no namespace can be made (not root, a tool missing, a sandbox that forbids unshare) the
# program runs as it is with REFLASHER_HARNESS_SKIP set to the reason, and its tests skip with
# that reason. Listing a test program's cases (--gtest_list_tests) needs no daemons at all.
# Everything started inside dies with the namespace: the program runs under the namespace's
# first process, and when that ends the kernel ends every process left in it; /run inside is a
# private tmpfs that vanishes with it.
set -u

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

run_plain() {
  local reason="$1"
  shift
  REFLASHER_HARNESS_SKIP="$reason" exec "$@"
}

if [ "$(id -u)" -ne 0 ]; then
  run_plain "making a private network namespace needs root" "$@"
fi
for tool in unshare ip mount dbus-daemon dbus-send avahi-daemon dnsmasq; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    run_plain "$tool is not installed (scripts/install-deps.sh installs it)" "$@"
  fi
done
if ! unshare --net --mount --pid --uts --fork --propagation private true >/dev/null 2>&1; then
  run_plain "this machine does not allow private network namespaces (unshare failed)" "$@"
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Read only by programs built with ThreadSanitizer.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/dnssd-harness-tsan.supp"
exec unshare --net --mount --pid --uts --fork --kill-child --mount-proc --propagation private \
  bash "$here/dnssd-harness-inside.sh" "$@"
