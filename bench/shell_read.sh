#!/bin/sh
# read builtin: 20000 lines split into two variables, from a file and from a pipe,
# against dash.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
data=$(mktemp) out=$(mktemp)
seq 20000 | sed 's/$/ field two/' >"$data"
loop='while read a b; do :; done'
hyperfine -N --warmup 2 --runs 10 --export-json "$out" \
  "$build/bin/sh -c '$loop <$data'" "dash -c '$loop <$data'" \
  "$build/bin/sh -c 'cat $data | { $loop; }'" "dash -c 'cat $data | { $loop; }'" >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for name, ours, peer in (("file", r[0], r[1]), ("pipe", r[2], r[3])):
    print("read 20000 lines from a %s: %.1f ms, dash: %.1f ms, ratio %.2f"
          % (name, ours["mean"] * 1e3, peer["mean"] * 1e3, ours["mean"] / peer["mean"]))
PY
rm -f "$data" "$out"
