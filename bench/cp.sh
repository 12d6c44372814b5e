#!/bin/sh
# cp of one 1 GiB file and of a tree of 20,000 small files, against GNU cp.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/var/tmp}/cpbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 1073741824 /dev/urandom >"$work/big"
mkdir "$work/tree"
# 20,000 files of 0 to 4 KiB in 200 directories.
python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(200):
    path = os.path.join(root, "d%03d" % d)
    os.mkdir(path)
    for f in range(100):
        with open(os.path.join(path, "f%03d" % f), "wb") as out:
            out.write(os.urandom((d * 100 + f) * 37 % 4097))
PY
ours=$build/bin/cp
gnu=/bin/cp
out=$work/result.json
hyperfine -N --warmup 1 --runs 5 --export-json "$out.big" \
  --prepare "rm -f $work/big.copy" \
  "$ours $work/big $work/big.copy" "$gnu $work/big $work/big.copy" >/dev/null 2>&1
hyperfine -N --warmup 1 --runs 5 --export-json "$out.tree" \
  --prepare "rm -rf $work/tree.copy" \
  "$ours -R $work/tree $work/tree.copy" "$gnu -R $work/tree $work/tree.copy" >/dev/null 2>&1
python3 - "$out.big" "$out.tree" <<'PY'
import json, sys
for label, path in (("1 GiB file", sys.argv[1]), ("20,000 files", sys.argv[2])):
    r = json.load(open(path))["results"]
    ours, peer = r[0]["mean"], r[1]["mean"]
    print("cp %s: ours %.1f ms, GNU cp %.1f ms, ratio %.2f" % (label, ours * 1e3, peer * 1e3, ours / peer))
    what = "cp -R of 20000 small files" if label.startswith("20") else "cp of a 1 GiB file"
    print("ratio %.2f goal 1.00 %s vs GNU cp" % (r[0]["median"] / r[1]["median"], what))
PY
