#!/bin/sh
# Runs every benchmark against the given build folder, then closes with one table of
# every "ratio R goal G workload" line they printed (ours / peer; at or below G is met).
build=${1:-build}
lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
for b in "$(dirname "$0")"/*.sh; do
  # Sourced helpers, not benchmarks.
  case $(basename "$b") in run.sh|text_compare.sh|pair.sh|nginx.sh) continue ;; esac
  echo "== $(basename "$b" .sh)"
  sh "$b" "$build" | tee -a "$lines"
done
echo "== every ratio and its goal"
grep '^ratio [0-9.]* goal [0-9.]* ' "$lines" | awk '
  { ratio = $2; goal = $4; $1 = $2 = $3 = $4 = ""; sub(/^ +/, "")
    printf "%6.2f %6.2f  %-6s %s\n", ratio, goal, ratio <= goal ? "met" : "ABOVE", $0 }' |
  { printf "%6s %6s  %-6s %s\n" ratio goal "" workload; cat; }
