#!/bin/sh
# cat throughput: a 64 MiB file copied to /dev/null, against coreutils cat.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
data=$(mktemp) out=$(mktemp)
head -c 67108864 /dev/urandom >"$data"
hyperfine -N --warmup 3 --runs 30 --export-json "$out" \
  "$build/bin/cat $data" "/usr/bin/cat $data" >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["mean"], r[1]["mean"]
print("cat 64 MiB: %.1f ms, coreutils cat: %.1f ms, ratio %.2f" % (ours * 1e3, peer * 1e3, ours / peer))
print("ratio %.2f goal 1.00 cat of 64 MiB vs GNU cat" % (r[0]["median"] / r[1]["median"]))
PY
rm -f "$data" "$out"
