#!/bin/sh
# cut against GNU cut on 100 MB of log-like text, for fields and for characters.
# Prints each ratio (ours / GNU; below 1 is faster).
set -eu
BUILD=${1:-build}
OURS=$(cd "$BUILD" && pwd)/bin/cut
PEER=cut
. "$(dirname "$0")/text_compare.sh"

# compare GOAL LABEL ARGS...: the shared timing, then the line of the closing table.
with_goal() {
    goal=$1
    shift
    line=$(compare "$@")
    echo "$line"
    echo "ratio ${line##* } goal $goal $1 vs GNU cut"
}
with_goal 1.00 "cut -d ' ' -f 2,4-5" -d "' '" -f 2,4-5
with_goal 1.00 "cut -d ' ' -f 3-" -d "' '" -f 3-
with_goal 1.00 "cut -c 7-20" -c 7-20
with_goal 1.00 "cut -c 1-5,30-" -c 1-5,30-
