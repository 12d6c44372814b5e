#!/bin/sh
# grep against GNU grep on 100 MB of log-like text: a fixed string, a literal expression
# and an expression with metacharacters. Prints each ratio (ours / GNU; below 1 is faster).
set -eu
BUILD=${1:-build}
OURS=$(cd "$BUILD" && pwd)/bin/grep
DATA=/tmp/omni-bench-text
HERE=$(cd "$(dirname "$0")" && pwd)
[ -s "$DATA" ] || python3 "$HERE/gen_text.py" "$DATA" 100000000
export LC_ALL=C
JSON=$(mktemp /tmp/omni-bench-grep.XXXXXX)
trap 'rm -f "$JSON"' EXIT

compare() {
    label=$1
    shift
    # Output goes to a pipe: GNU grep stops at the first match when it sees /dev/null.
    hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$JSON" \
        "grep $* $DATA" "$OURS $* $DATA" >/dev/null 2>&1
    python3 - "$JSON" "$label" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
gnu, ours = r[0]["mean"], r[1]["mean"]
print("%-28s GNU %7.1f ms  ours %7.1f ms  ratio %.2f" % (sys.argv[2], gnu * 1e3, ours * 1e3, ours / gnu))
PY
}

compare "grep -F 'segfault at'" -F "'segfault at'"
compare "grep 'link up'" "'link up'"
compare "grep 'eth[0-9] link.*down'" "'eth[0-9] link.*down'"
compare "grep -c -v 'route'" -c -v route
compare "grep -n 'dns query'" -n "'dns query'"
compare "grep -i 'LINK up'" -i "'LINK up'"
