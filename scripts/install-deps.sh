#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test. Installs nothing when
# everything is there already, so a second run costs a second.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git ccache clang-format
  # libraries
  qt6-base-dev libgl-dev libssl-dev libcurl4-openssl-dev libjansson-dev libasio-dev
  libavahi-client-dev libc-ares-dev libcpp-httplib-dev libcli11-dev
  # multicast and unicast DNS tests: the harness's private bus, avahi-daemon and DNS server
  # (dnsmasq-base is the program alone, without a system service that would start)
  avahi-daemon avahi-utils dbus dnsmasq-base libdbus-1-dev
  # tests and figures
  libgtest-dev libgmock-dev googletest libbenchmark-dev time
  # the check of the command line's JSON lines against their JSON Schema
  python3-jsonschema
  # the Debian packages: dpkg-shlibdeps finds their dependencies, dpkg-buildflags the hardening
  # flags; manual pages from the programs' help, icons from the drawing; the package test's
  # checkers (lintian, desktop entry, AppStream metadata, manual pages)
  dpkg-dev help2man librsvg2-bin lintian desktop-file-utils appstream man-db
  # release tools (image generation) and network test helpers
  srecord openssl iproute2
  # fonts for the offscreen Qt platform
  fonts-dejavu-core
)

# The firewall step's tests start firewalld inside the harness. Installing it where an init
# system runs would switch on a firewall on the machine itself, so only machines without one
# (CI, containers) get it (it ships no init script, so nothing starts it there); elsewhere
# those tests skip and say why.
if [ ! -d /run/systemd/system ]; then
  packages+=(firewalld)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
