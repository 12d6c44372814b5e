#!/bin/sh
# Extraction speed of tar against GNU tar: one 1 GiB member, then 20,000 small files.
# Prints the ratio of the mean times (ours / GNU; below 1.0 means faster).
set -eu
BUILD=${1:-build}
OURS=$(cd "$BUILD" && pwd)/bin/tar
GNU=$(command -v tar)
RUNS=${RUNS:-5}
WORK=$(mktemp -d /tmp/omni-tar-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"

head -c 1073741824 /dev/urandom > big
"$GNU" --format=gnu -cf big.tar big
rm big

mkdir small
python3 - <<'PY'
import os, random
random.seed(1)
for i in range(20000):
    d = "small/d%03d" % (i % 200)
    os.makedirs(d, exist_ok=True)
    with open("%s/f%05d" % (d, i), "wb") as f:
        f.write(os.urandom(random.randint(0, 4096)))
PY
"$GNU" --format=gnu -cf small.tar small
rm -rf small

ratio() {
    python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("%s: ours %.3f s, GNU tar %.3f s, ratio %.2f" % (sys.argv[2], r[1]["mean"], r[0]["mean"], r[1]["mean"] / r[0]["mean"]))
print("ratio %.2f goal 1.00 tar -x of %s vs GNU tar" % (r[1]["median"] / r[0]["median"], sys.argv[2]))' "$1" "$2"
}

for archive in big small; do
    hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$archive.json" \
        --prepare 'rm -rf out && mkdir out && sync' \
        -n "GNU tar" "$GNU -xf $archive.tar -C out" \
        -n "ours" "$OURS -xf $archive.tar -C out" >/dev/null
done
ratio big.json "1 GiB member"
ratio small.json "20,000 small files"
