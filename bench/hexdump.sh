#!/bin/sh
# hexdump -C of 64 MiB of random bytes, against util-linux hexdump; ratio = peer / ours.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
[ -x /usr/bin/hexdump ] || { echo "util-linux hexdump missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 67108864 /dev/urandom >"$work/data"
hyperfine -N --warmup 1 --runs 3 --export-json "$work/c.json" \
  "$build/bin/hexdump -C $work/data" "/usr/bin/hexdump -C $work/data" >/dev/null 2>&1
hyperfine -N --warmup 1 --runs 3 --export-json "$work/d.json" \
  "$build/bin/hexdump $work/data" "/usr/bin/hexdump $work/data" >/dev/null 2>&1
python3 - "$work/c.json" "$work/d.json" <<'PY'
import json, sys
for label, path in (("hexdump -C", sys.argv[1]), ("hexdump (default)", sys.argv[2])):
    r = json.load(open(path))["results"]
    ours, peer = r[0]["mean"], r[1]["mean"]
    print("%s 64 MiB: ours %.3f s, util-linux %.3f s, %.1f x faster" % (label, ours, peer, peer / ours))
    print("ratio %.2f goal 1.00 %s of 64 MiB vs util-linux hexdump" % (r[0]["median"] / r[1]["median"], label))
PY
