#!/bin/sh
# ls -l and du -a over a tree of 5000 files, against GNU ls -lU (no sorting, like ours)
# and GNU du -a.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
tree=$(mktemp -d)
out=$(mktemp)
trap 'rm -rf "$tree" "$out"' EXIT
for d in 0 1 2 3 4 5 6 7 8 9; do
  mkdir "$tree/$d"
  (cd "$tree/$d" && seq 1 500 | xargs touch)
done
report() {  # label
  python3 - "$out" "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["mean"], r[1]["mean"]
print("%s: %.2f ms, peer %.2f ms, ratio %.2f" % (sys.argv[2], ours * 1e3, peer * 1e3, ours / peer))
print("ratio %.2f goal 1.00 %s vs GNU" % (r[0]["median"] / r[1]["median"], sys.argv[2]))
PY
}
hyperfine -N --warmup 5 --runs 50 --export-json "$out" \
  "$build/bin/ls -l $tree/0 $tree/1 $tree/2" "ls -lU $tree/0 $tree/1 $tree/2" >/dev/null 2>&1
report "ls -l 1500 files"
hyperfine -N --warmup 5 --runs 50 --export-json "$out" \
  "$build/bin/du -a $tree" "du -a $tree" >/dev/null 2>&1
report "du -a 5000 files"
