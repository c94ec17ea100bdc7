#!/usr/bin/env bash
# check-layers.sh: checks every #include of the product's code against the layer table of
# docs/architecture.md (the rows between its "layers:begin" and "layers:end" marks). A file may
# include its own folder and any folder of a lower rank; an include of a higher rank (upward) or
# of another folder of the same rank (sideways) fails the check and is named with its line.
# Run from anywhere in the tree, with no arguments. Tests, benchmarks and fuzz programs may
# include any layer and are not checked.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
table=docs/architecture.md

# "folder rank" pairs from rows such as: | 12 | `bootloader/sequence/`, `history/` | ... |
layers=$(awk '/layers:begin/{on=1; next} /layers:end/{on=0} on && /^\|[ ]*[0-9]+[ ]*\|/ {
    split($0, cell, "|"); rank = cell[2]; gsub(/ /, "", rank)
    n = split(cell[3], names, "`")
    for (i = 2; i <= n; i += 2) { f = names[i]; sub(/\/$/, "", f); print f, rank }
  }' "$table")
if [ -z "$layers" ]; then
  echo "check-layers: no layer table found in $table" >&2
  exit 2
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -vE '^(tests|bench|fuzz)/')
if awk -v layers="$layers" '
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; ++i) { split(rows[i], kv, " "); rank[kv[1]] = kv[2] + 0 }
    }
    # the longest folder of the table that holds this path, or "" when none does
    function folder(path,   f, best) {
      best = ""
      for (f in rank)
        if (index(path, f "/") == 1 && length(f) > length(best)) best = f
      return best
    }
    FNR == 1 { from = folder(FILENAME) }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      if (from == "") { print FILENAME ": the file lies in no folder of the layer table"; bad = 1; nextfile }
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      if (index(target, "/") == 0) next     # a header beside the file
      to = folder(target)
      if (to == "") { print FILENAME ":" FNR ": includes " target ", which lies in no folder of the layer table"; bad = 1; next }
      if (to == from) next
      if (rank[to] > rank[from])
        { print FILENAME ":" FNR ": upward include of " target " (" from " is rank " rank[from] ", " to " is rank " rank[to] ")"; bad = 1 }
      else if (rank[to] == rank[from])
        { print FILENAME ":" FNR ": sideways include of " target " (" from " and " to " are both rank " rank[from] ")"; bad = 1 }
    }
    END { exit bad }
  ' "${files[@]}" >&2; then
  echo "check-layers: every include points down the layer table of $table"
  exit 0
fi
echo "check-layers: includes against the layer table of $table (above) fail" >&2
exit 1
