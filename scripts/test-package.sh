#!/usr/bin/env bash
# test-package.sh <build dir>: builds the Debian package from a built tree, unpacks it into an
# empty folder and runs the installed reflasher-cli from there. Checks that the package holds
# the programs, the desktop entry, the icon and the README, that no program looks into the
# build tree for its libraries, and that the package's dependencies name the Debian package of
# every shared library the programs load. Leaves nothing behind.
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
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found ${debs[*]}"
deb=${debs[0]}
root="$work/root"
dpkg-deb -x "$deb" "$root"

for file in usr/bin/reflasher usr/bin/reflasher-cli usr/bin/reflasher-sim \
  usr/share/applications/reflasher.desktop usr/share/doc/reflasher/README.md; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
icons=("$root"/usr/share/icons/hicolor/*/apps/reflasher.png)
[ -f "${icons[0]}" ] || fail "the package has no icon in the hicolor theme"
grep -qx "Exec=reflasher" "$root/usr/share/applications/reflasher.desktop" ||
  fail "the desktop entry does not start reflasher"

# Run from the unpacked root with an empty environment: nothing of the build tree helps.
cli="$root/usr/bin/reflasher-cli"
info=$(cd "$root" && env -i "$cli" info) || fail "reflasher-cli info failed: $info"
grep -q "^Model: " <<<"$info" || fail "reflasher-cli info printed: $info"
grep -q "^Application image: .* Intel HEX records" <<<"$info" || fail "no image in: $info"
version=$(dpkg-deb -f "$deb" Version)
first=$(cd "$root" && env -i "$cli" --version | head -n 1)
[ "$first" = "reflasher-cli $version" ] || fail "--version says '$first', the package $version"

depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package names no dependencies"
# The package names alone, one a line ("libc6 (>= 2.34), libqt6core6 (>= 6.4.0)" ...).
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for program in reflasher reflasher-cli reflasher-sim; do
  binary="$root/usr/bin/$program"
  if readelf -d "$binary" | grep -qE "RPATH|RUNPATH"; then
    fail "$program keeps a library search path: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
  fi
  listing=$(ldd "$binary")
  for needed in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v lib="$needed" '$1 == lib && $2 == "=>" { print $3 }' <<<"$listing")
    [ -n "$path" ] && [ "$path" != "not" ] || fail "$program: $needed is not found"
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null ||
      dpkg -S "$(readlink -f "$path")" 2>/dev/null) || fail "$program: no package holds $path"
    package=${owner%%:*}
    grep -qxF "$package" <<<"$names" ||
      fail "$program loads $needed from $package, which the dependencies ($depends) omit"
  done
done
echo "test-package: $(basename "$deb") installs and runs; depends on: $depends"
