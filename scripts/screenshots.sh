#!/usr/bin/env bash
# screenshots.sh [DIR]: renders the desktop program's main window (idle and mid-update) and
# each of its dialogs to PNG files in DIR (default: screenshots/), offscreen, for review.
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
