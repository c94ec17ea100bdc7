#!/usr/bin/env bash
# test-package.sh <build dir>: builds the three Debian packages from a built tree and checks them
# as a packager would: lintian --pedantic finds no error and no warning, the desktop entry and
# the AppStream metadata validate, the manual pages render without warnings. Each package is
# unpacked into an empty folder of its own and checked there: it holds its files, its programs
# run from it with an empty environment (nothing of the build tree helps), no program keeps a
# library search path, the dependencies name the Debian package of every shared library the
# programs load, and reflasher-cli and reflasher-sim need no Qt. Leaves nothing behind.
#
# Installing the packages with apt-get into a throwaway root is scripts/test-package-install.sh:
# it needs Debian's mirror, which a test run must not depend on.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/reflasher-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "test-package: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version=$(sed -n 's/^CPACK_PACKAGE_VERSION "\(.*\)"$/\1/p;s/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in $build/CPackConfig.cmake"
packages=(reflasher reflasher-cli reflasher-sim)
for package in "${packages[@]}"; do
  deb="$work/out/${package}_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/out")"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb is not $package"
  dpkg-deb -x "$deb" "$work/$package"
done
deb_of() { echo "$work/out/${1}_${version}_$(dpkg --print-architecture).deb"; }

# What each package must hold (paths in the package, without the leading /usr/).
expect() {
  local package=$1
  shift
  for file in "$@"; do
    [ -f "$work/$package/usr/$file" ] || fail "$package has no /usr/$file"
  done
  for file in copyright changelog.gz; do
    [ -f "$work/$package/usr/share/doc/$package/$file" ] ||
      fail "$package has no /usr/share/doc/$package/$file"
  done
  [ -f "$work/$package/usr/share/man/man1/$package.1.gz" ] || fail "$package has no manual page"
}
expect reflasher bin/reflasher share/applications/reflasher.desktop \
  share/metainfo/example.vorna_electronics.reflasher.metainfo.xml \
  share/icons/hicolor/scalable/apps/reflasher.svg share/doc/reflasher/manual.md
expect reflasher-cli bin/reflasher-cli share/bash-completion/completions/reflasher-cli \
  share/doc/reflasher-cli/manual.md
expect reflasher-sim bin/reflasher-sim
[ ! -e "$work/reflasher-cli/usr/bin/reflasher-sim" ] || fail "reflasher-cli holds the simulator"
[ ! -e "$work/reflasher/usr/bin/reflasher-cli" ] || fail "reflasher holds reflasher-cli"

# The icon theme files icons by size: the PNG header's width and height (32 bits each, from
# byte 16) must match the folder's name.
for size in 16 22 24 32 48 64 128 256; do
  icon="$work/reflasher/usr/share/icons/hicolor/${size}x${size}/apps/reflasher.png"
  [ -f "$icon" ] || fail "reflasher has no ${size}x${size} icon"
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$width x $height" = "$size x $size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done
grep -qx "Exec=reflasher" "$work/reflasher/usr/share/applications/reflasher.desktop" ||
  fail "the desktop entry does not start reflasher"

# Validators, as a packager runs them: their findings fail the test.
desktop-file-validate "$work/reflasher/usr/share/applications/reflasher.desktop" >"$work/v.log" 2>&1 &&
  [ ! -s "$work/v.log" ] || { cat "$work/v.log" >&2; fail "desktop-file-validate"; }
appstreamcli validate --no-net --pedantic \
  "$work/reflasher/usr/share/metainfo/example.vorna_electronics.reflasher.metainfo.xml" \
  >"$work/v.log" 2>&1 || { cat "$work/v.log" >&2; fail "appstreamcli validate"; }
for package in "${packages[@]}"; do
  page="$work/$package/usr/share/man/man1/$package.1.gz"
  MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/man.out" 2>"$work/v.log" &&
    [ ! -s "$work/v.log" ] || { cat "$work/v.log" >&2; fail "$package.1 renders with warnings"; }
  grep -q "^NAME" "$work/man.out" || fail "$package.1 has no NAME section"
done
# The window's page says that the program takes nothing from its command line.
grep -q "takes nothing from its command line" <(man -l "$work/reflasher/usr/share/man/man1/reflasher.1.gz" | tr -s ' \n' ' ') ||
  fail "reflasher.1 does not say that the program takes no arguments"
lintian --pedantic --fail-on error,warning \
  "$(deb_of reflasher)" "$(deb_of reflasher-cli)" "$(deb_of reflasher-sim)" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian finds errors or warnings"; }

# Run from the unpacked roots with an empty environment: nothing of the build tree helps.
cli="$work/reflasher-cli/usr/bin/reflasher-cli"
info=$(cd "$work/reflasher-cli" && env -i "$cli" info) || fail "reflasher-cli info failed: $info"
grep -q "^Model: " <<<"$info" || fail "reflasher-cli info printed: $info"
grep -q "^Application image: .* Intel HEX records" <<<"$info" || fail "no image in: $info"
first=$(cd "$work/reflasher-cli" && env -i "$cli" --version | head -n 1)
[ "$first" = "reflasher-cli $version" ] || fail "--version says '$first', the package $version"
sim_help=$(env -i "$work/reflasher-sim/usr/bin/reflasher-sim" --help) || fail "reflasher-sim --help failed"
grep -q -- "--conmon-port" <<<"$sim_help" || fail "reflasher-sim --help printed: $sim_help"

for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -n "$depends" ] || fail "$package names no dependencies"
  # The package names alone, one a line ("libc6 (>= 2.34), libqt6core6 (>= 6.4.0)" ...).
  names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
  if [ "$package" != reflasher ] && grep -q '^libqt' <<<"$names"; then
    fail "$package depends on Qt: $depends"
  fi
  if [ "$package" = reflasher ]; then
    grep -qxF "reflasher-cli (= $version)" <<<"$(tr ',' '\n' <<<"$depends" | sed 's/^ *//')" ||
      fail "reflasher does not depend on its own version of reflasher-cli: $depends"
  fi
  if [ "$package" != reflasher-sim ]; then
    [ "$(dpkg-deb -f "$deb" Recommends)" = avahi-daemon ] ||
      fail "$package does not recommend avahi-daemon, which finding units needs"
  fi
  binary="$work/$package/usr/bin/$package"
  if readelf -d "$binary" | grep -qE "RPATH|RUNPATH"; then
    fail "$package keeps a library search path: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
  fi
  listing=$(ldd "$binary")
  for needed in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v lib="$needed" '$1 == lib && $2 == "=>" { print $3 }' <<<"$listing")
    [ -n "$path" ] && [ "$path" != "not" ] || fail "$package: $needed is not found"
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null ||
      dpkg -S "$(readlink -f "$path")" 2>/dev/null) || fail "$package: no package holds $path"
    owner=${owner%%:*}
    grep -qxF "$owner" <<<"$names" ||
      fail "$package loads $needed from $owner, which the dependencies ($depends) omit"
  done
  echo "test-package: $(basename "$deb") is lintian-clean and runs; depends on: $depends"
done
