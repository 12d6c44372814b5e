#!/bin/sh
# cut against GNU cut on 100 MB of log-like text, for fields and for characters.
# Prints each ratio (ours / GNU; below 1 is faster).
set -eu
BUILD=${1:-build}
OURS=$(cd "$BUILD" && pwd)/bin/cut
DATA=/tmp/omni-bench-text
HERE=$(cd "$(dirname "$0")" && pwd)
[ -s "$DATA" ] || python3 "$HERE/gen_text.py" "$DATA" 100000000
export LC_ALL=C
JSON=$(mktemp /tmp/omni-bench-cut.XXXXXX)
trap 'rm -f "$JSON"' EXIT

compare() {
    label=$1
    shift
    hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$JSON" \
        "cut $* $DATA" "$OURS $* $DATA" >/dev/null 2>&1
    python3 - "$JSON" "$label" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
gnu, ours = r[0]["mean"], r[1]["mean"]
print("%-28s GNU %7.1f ms  ours %7.1f ms  ratio %.2f" % (sys.argv[2], gnu * 1e3, ours * 1e3, ours / gnu))
PY
}

compare "cut -d ' ' -f 2,4-5" -d "' '" -f 2,4-5
compare "cut -d ' ' -f 3-" -d "' '" -f 3-
compare "cut -c 7-20" -c 7-20
compare "cut -c 1-5,30-" -c 1-5,30-
