#!/bin/sh
# grep against GNU grep on 100 MB of log-like text: fixed strings, literal expressions,
# expressions with metacharacters, bracket expressions and '.*', -i, and the peak memory.
# Prints each ratio (ours / GNU; below 1 is faster or smaller) with its goal.
set -eu
BUILD=${1:-build}
OURS=$(cd "$BUILD" && pwd)/bin/grep
PEER=grep
. "$(dirname "$0")/text_compare.sh"

compare_goal 1.00 "grep -F 'segfault at'" -F "'segfault at'"
compare_goal 1.00 "grep 'link up'" "'link up'"
compare_goal 1.00 "grep 'eth[0-9] link.*down'" "'eth[0-9] link.*down'"
compare_goal 1.00 "grep -c -v 'route'" -c -v route
compare_goal 1.00 "grep -n 'dns query'" -n "'dns query'"
compare_goal 0.80 "grep -i 'LINK up'" -i "'LINK up'"
compare_goal 0.80 "grep 'ne[e]dle4[0-9]'" "'ne[e]dle4[0-9]'"
compare_goal 0.80 "grep '[0-9]4 [d]ns:[[:alpha:]]'" "'[0-9]4 [d]ns:[[:alpha:]]'"
compare_goal 1.00 "grep -c '^[a-z]*[0-9]'" -c "'^[a-z]*[0-9]'"
compare_goal 1.00 "grep -c 'k.*d[a-z]'" -c "'k.*d[a-z]'"
compare_memory 1.00 "grep 'link up'" "'link up'"
compare_memory 1.00 "grep -i 'LINK up'" -i "'LINK up'"
compare_memory 1.00 "grep 'eth[0-9] link.*down'" "'eth[0-9] link.*down'"
