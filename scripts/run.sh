#!/usr/bin/env bash
# The README's run command: installs what is needed, builds, and runs the updater's main job
# on its built-in default.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" "$top/build" >/dev/null
"$top/build/cli/reflasher-cli" info
