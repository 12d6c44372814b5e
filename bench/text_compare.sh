# Sourced by the text-tool benchmarks: PEER and OURS name the two programs, DATA the input.
# compare LABEL ARGS... times both on DATA and prints the ratio (ours / peer; below 1 is faster).
DATA=/tmp/omni-bench-text
[ -s "$DATA" ] || python3 "$(dirname "$0")/gen_text.py" "$DATA" 100000000
export LC_ALL=C
JSON=$(mktemp /tmp/omni-bench-text.XXXXXX)
trap 'rm -f "$JSON"' EXIT

compare() {
    label=$1
    shift
    # Output goes to a pipe: GNU grep stops at the first match when it sees /dev/null.
    hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$JSON" \
        "$PEER $* $DATA" "$OURS $* $DATA" >/dev/null 2>&1
    python3 - "$JSON" "$label" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
gnu, ours = r[0]["mean"], r[1]["mean"]
print("%-28s GNU %7.1f ms  ours %7.1f ms  ratio %.2f" % (sys.argv[2], gnu * 1e3, ours * 1e3, ours / gnu))
PY
}
