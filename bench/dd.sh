#!/bin/sh
# dd bs=1M against GNU dd: a 512 MiB file from the page cache and /dev/zero, both to
# /dev/null; ratio = ours / GNU (goal: at most 1.05).
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 536870912 /dev/urandom >"$work/data"
hyperfine -N --warmup 2 --runs 30 --export-json "$work/file.json" \
  "$build/bin/dd if=$work/data of=/dev/null bs=1M" "/bin/dd if=$work/data of=/dev/null bs=1M" \
  >/dev/null 2>&1
hyperfine -N --warmup 2 --runs 30 --export-json "$work/zero.json" \
  "$build/bin/dd if=/dev/zero of=/dev/null bs=1M count=2048" \
  "/bin/dd if=/dev/zero of=/dev/null bs=1M count=2048" >/dev/null 2>&1
python3 - "$work/file.json" "$work/zero.json" <<'PY'
import json, sys
for label, path in (("dd bs=1M 512 MiB file", sys.argv[1]), ("dd bs=1M 2 GiB /dev/zero", sys.argv[2])):
    r = json.load(open(path))["results"]
    ours, peer = r[0]["mean"], r[1]["mean"]
    print("%s: ours %.1f ms, GNU %.1f ms, ratio %.2f" % (label, ours * 1e3, peer * 1e3, ours / peer))
    print("ratio %.2f goal 1.00 %s vs GNU dd" % (r[0]["median"] / r[1]["median"], label))
PY
