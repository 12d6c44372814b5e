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

# compare_goal GOAL LABEL ARGS... checks that both give the same output and status, times
# them in paired runs and prints the ratio of the medians with its goal.
compare_goal() {
    goal=$1 label=$2
    shift 2
    same_result "$label" "$@" || return 0
    hyperfine -N --output=pipe --warmup 3 --runs 21 -i --export-json "$JSON" \
        "$PEER $* $DATA" "$OURS $* $DATA" >/dev/null 2>&1
    python3 - "$JSON" "$label" "$goal" "GNU $PEER" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
gnu, ours = r[0]["median"], r[1]["median"]
print("%-34s GNU %7.1f ms  ours %7.1f ms" % (sys.argv[2], gnu * 1e3, ours * 1e3))
print("ratio %.2f goal %s %s over 100 MB vs %s" % (ours / gnu, sys.argv[3], sys.argv[2], sys.argv[4]))
PY
}

# compare_memory GOAL LABEL ARGS... prints the ratio of the median peak resident sizes.
compare_memory() {
    goal=$1 label=$2
    shift 2
    same_result "$label" "$@" || return 0
    rss=$(mktemp /tmp/omni-bench-rss.XXXXXX)
    for run in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
        for who in peer ours; do
            if [ $who = peer ]; then prog=$PEER; else prog=$OURS; fi
            eval /usr/bin/time -o "$rss.one" -f %M "$prog $* $DATA" | cat >/dev/null
            echo "$who $(cat "$rss.one")" >>"$rss"
        done
    done
    python3 - "$rss" "$label" "$goal" "GNU $PEER" <<'PY'
import statistics, sys
kb = {"peer": [], "ours": []}
for line in open(sys.argv[1]):
    who, value = line.split()
    kb[who].append(int(value))
gnu, ours = statistics.median(kb["peer"]), statistics.median(kb["ours"])
print("%-34s GNU %7d KB  ours %7d KB" % (sys.argv[2] + " peak RSS", gnu, ours))
print("ratio %.2f goal %s %s peak memory over 100 MB vs %s" % (ours / gnu, sys.argv[3], sys.argv[2], sys.argv[4]))
PY
    rm -f "$rss" "$rss.one"
}

# same_result LABEL ARGS... is false, after saying so, when the outputs or statuses differ.
same_result() {
    label=$1
    shift
    peer_status=0 our_status=0
    eval "$PEER $* $DATA" >"$JSON.peer" || peer_status=$?
    eval "$OURS $* $DATA" >"$JSON.ours" || our_status=$?
    if [ $peer_status != $our_status ] || ! cmp -s "$JSON.peer" "$JSON.ours"; then
        echo "$label: output or status differs from GNU $PEER (status $peer_status, ours $our_status)"
        rm -f "$JSON.peer" "$JSON.ours"
        return 1
    fi
    rm -f "$JSON.peer" "$JSON.ours"
}
