# Sourced by the benchmarks that time one command of ours against its peer.
#   pair GOAL LABEL PREPARE OURS PEER
# runs both commands side by side in BENCH_ROUNDS rounds (default 5) of a few runs each,
# PREPARE (a command, or empty) before every run, output into a pipe. It prints both
# medians and "ratio R goal GOAL LABEL", R being the median of the rounds' ratios of
# medians (ours / peer): rounds taken close together share the machine's load.
PAIR_JSON=$(mktemp "${TMPDIR:-/tmp}/omni-bench-pair.XXXXXX")
trap 'rm -f "$PAIR_JSON" "$PAIR_JSON".*' EXIT

pair() {
    # Plain sh has no local variables: these names are kept apart from the callers'.
    pair_goal=$1 pair_label=$2 pair_prepare=$3 pair_ours=$4 pair_peer=$5
    pair_round=0
    while [ "$pair_round" -lt "${BENCH_ROUNDS:-5}" ]; do
        pair_round=$((pair_round + 1))
        if [ -n "$pair_prepare" ]; then
            hyperfine -N --output=pipe --warmup 1 --runs "${BENCH_RUNS:-3}" --prepare "$pair_prepare" \
                --export-json "$PAIR_JSON.$pair_round" "$pair_ours" "$pair_peer" >/dev/null 2>&1
        else
            hyperfine -N --output=pipe --warmup 1 --runs "${BENCH_RUNS:-3}" \
                --export-json "$PAIR_JSON.$pair_round" "$pair_ours" "$pair_peer" >/dev/null 2>&1
        fi || { echo "$pair_label: hyperfine failed"; return 1; }
    done
    python3 - "$pair_goal" "$pair_label" "$PAIR_JSON".* <<'PY'
import json, statistics, sys
goal, label, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
ours, peer, ratios = [], [], []
for path in paths:
    r = json.load(open(path))["results"]
    ours += r[0]["times"]
    peer += r[1]["times"]
    ratios.append(r[0]["median"] / r[1]["median"])
print("%s: ours %.2f ms, peer %.2f ms (medians of %d runs)"
      % (label, statistics.median(ours) * 1e3, statistics.median(peer) * 1e3, len(ours)))
print("ratio %.2f goal %s %s" % (statistics.median(ratios), goal, label))
PY
    rm -f "$PAIR_JSON".*
}

# same_result WHAT OURS_TEXT PEER_TEXT: stops the benchmark when the two differ.
same_result() {
    if [ "$2" != "$3" ]; then
        echo "$1: ours and the peer differ, not timed"
        printf 'ours:\n%s\npeer:\n%s\n' "$2" "$3" | head -20
        return 1
    fi
}
