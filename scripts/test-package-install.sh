#!/usr/bin/env bash
# test-package-install.sh <build dir> [root]: installs the three Debian packages with
# `apt-get install ./...deb` into a throwaway Debian 12 root made by mmdebstrap (as root), as a
# user would on a fresh machine, and checks them there: the dependencies resolve from Debian,
# avahi-daemon comes along as recommended, `man reflasher-cli` and the other pages are found,
# the programs run (the window offscreen for two seconds), bash completes reflasher-cli's
# commands, and the simulator serves its own ports and not the real services'.
#
# It needs Debian's mirror and takes a few minutes (about 2 for the root, 3 for Qt and the
# rest), so CTest does not run it: CTest's package_installs_and_runs checks the unpacked
# packages without the network. A root given as second argument is kept and used again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
keep=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/reflasher-install.XXXXXX")
root=${keep:-$work/root}
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-package-install: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap and chroot)"
command -v mmdebstrap >/dev/null || fail "needs mmdebstrap (apt-get install mmdebstrap)"

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
if [ ! -x "$root/usr/bin/apt-get" ]; then
  mmdebstrap --variant=apt --mode=root --include=man-db,bash-completion bookworm "$root" \
    "deb http://deb.debian.org/debian bookworm main" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -20 "$work/mmdebstrap.log" >&2; fail "mmdebstrap failed"; }
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/debs"
cp "$work"/out/*.deb "$root/tmp/debs/"
mount -t proc proc "$root/proc"

# Everything below runs inside the root, as a user's shell would.
chroot "$root" bash -euo pipefail -s <<'EOF' || fail "a check inside the root failed (above)"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq /tmp/debs/*.deb >/tmp/apt.log 2>&1 || { tail -30 /tmp/apt.log; exit 1; }
for package in reflasher reflasher-cli reflasher-sim avahi-daemon; do
  dpkg-query -W -f='${Status}\n' "$package" | grep -q "install ok installed" ||
    { echo "$package is not installed"; exit 1; }
done
dpkg-query -W -f='${Depends}\n' reflasher-cli | grep -q libqt && { echo "reflasher-cli pulls Qt"; exit 1; }
for page in reflasher reflasher-cli reflasher-sim; do
  man -w "$page" >/dev/null || { echo "man $page: no page"; exit 1; }
done
# Output is taken whole before it is searched: a reader that stops early would end the writer.
page=$(man reflasher-cli 2>/dev/null)
grep -q "^NAME" <<<"$page" || { echo "man reflasher-cli shows nothing"; exit 1; }
version=$(reflasher-cli --version)
echo "${version%%$'\n'*}"
info=$(reflasher-cli info)
grep -q "^Model: " <<<"$info" || { echo "reflasher-cli info printed: $info"; exit 1; }
QT_QPA_PLATFORM=offscreen timeout 2 reflasher >/dev/null 2>&1 && status=0 || status=$?
[ "$status" -eq 124 ] || { echo "reflasher ended with $status within 2 seconds"; exit 1; }
# bash-completion loads the completion on first use, as on a user's terminal (its loader
# answers 124, "completion changed"; the library itself expects neither -e nor -u).
set +eu
source /usr/share/bash-completion/bash_completion
_completion_loader reflasher-cli
set -eu
complete -p reflasher-cli >/dev/null || { echo "bash-completion did not load reflasher-cli's"; exit 1; }
COMP_WORDS=(reflasher-cli upd) COMP_CWORD=1
_reflasher_cli
[ "${COMPREPLY[*]}" = update ] || { echo "completion offered '${COMPREPLY[*]}'"; exit 1; }
reflasher-sim --quiet --unit TKM1-Demo:bootloader >/tmp/sim.log 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q "manager service on" /tmp/sim.log && break; sleep 0.05; done
answer=$(reflasher-cli query --device TKM1-Demo --conmon-port 18900) || true
grep -qi "mode bootloader" <<<"$answer" ||
  { cat /tmp/sim.log; echo "query through the simulator's own port answered: $answer"; exit 1; }
kill "$sim"
wait "$sim" || true
EOF
echo "test-package-install: the three packages install with apt-get into a fresh Debian 12 root and work there"
