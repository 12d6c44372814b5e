#!/bin/sh
# grep against GNU grep on 100 MB of log-like text: a fixed string, a literal expression
# and an expression with metacharacters. Prints each ratio (ours / GNU; below 1 is faster).
set -eu
BUILD=${1:-build}
OURS=$(cd "$BUILD" && pwd)/bin/grep
PEER=grep
. "$(dirname "$0")/text_compare.sh"

compare "grep -F 'segfault at'" -F "'segfault at'"
compare "grep 'link up'" "'link up'"
compare "grep 'eth[0-9] link.*down'" "'eth[0-9] link.*down'"
compare "grep -c -v 'route'" -c -v route
compare "grep -n 'dns query'" -n "'dns query'"
compare "grep -i 'LINK up'" -i "'LINK up'"
