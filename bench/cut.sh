#!/bin/sh
# cut against GNU cut on 100 MB of log-like text, for fields and for characters.
# Prints each ratio (ours / GNU; below 1 is faster).
set -eu
BUILD=${1:-build}
OURS=$(cd "$BUILD" && pwd)/bin/cut
PEER=cut
. "$(dirname "$0")/text_compare.sh"

compare "cut -d ' ' -f 2,4-5" -d "' '" -f 2,4-5
compare "cut -d ' ' -f 3-" -d "' '" -f 3-
compare "cut -c 7-20" -c 7-20
compare "cut -c 1-5,30-" -c 1-5,30-
