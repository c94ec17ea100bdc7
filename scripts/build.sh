#!/usr/bin/env bash
# build.sh <build dir> [cmake options...] [-- targets...]: configures (again when options are
# given, so that a build folder follows them), then builds incrementally: everything, or only
# the targets named after "--".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$1"
shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
targets=()
if [ $# -gt 0 ]; then
  shift
  for target in "$@"; do targets+=(--target "$target"); done
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths relative to the tree, so that clones and work trees of the project share one cache.
  export CCACHE_BASEDIR="$top"
  # Debug builds hash the working folder unless told otherwise, which would keep every clone
  # and work tree from the others' results; the folder recorded in the debug info is all it costs.
  export CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/build.ninja" ] || [ ${#options[@]} -gt 0 ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${options[@]}" >/dev/null
fi
cmake --build "$dir" "${targets[@]}" -- -j"$(nproc)"
