#!/usr/bin/env bash
# screenshots.sh [DIR]: renders the desktop program's main window (idle and mid-update) and
# each of its dialogs to PNG files in DIR (default: screenshots/), offscreen, for review; and
# again at twice the scale (QT_SCALE_FACTOR=2, as on a 1920x1080 screen set to 200 %) into
# DIR/scale-2.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$top/screenshots}"
dir="$top/build"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target reflasher-screenshots reflasher-login-screenshots >/dev/null
QT_QPA_PLATFORM=offscreen "$dir/tools/ui/reflasher-screenshots" "$out" 2>/dev/null
QT_QPA_PLATFORM=offscreen "$dir/tools/ui/reflasher-login-screenshots" "$out" 2>/dev/null
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 "$dir/tools/ui/reflasher-screenshots" "$out/scale-2" 2>/dev/null
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 "$dir/tools/ui/reflasher-login-screenshots" "$out/scale-2" 2>/dev/null
