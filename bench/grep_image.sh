#!/bin/sh
# grep on the x86-64 image (static musl) against GNU grep over 100 MB of log-like text,
# and against the development build (glibc) to show what musl's regex costs.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
image=$top/build-image
sh "$top/tools/image-libs.sh" x86_64 >/dev/null
cmake --no-warn-unused-cli -S "$top" -B "$image" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/x86_64-musl.cmake" >/dev/null
cmake --build "$image" >/dev/null
DATA=/tmp/omni-bench-text
[ -s "$DATA" ] || python3 "$top/bench/gen_text.py" "$DATA" 100000000
export LC_ALL=C
JSON=$(mktemp /tmp/omni-bench-grep.XXXXXX)
trap 'rm -f "$JSON"' EXIT

measure() {  # label, grep arguments...
  label=$1
  shift
  # Output goes to a pipe: GNU grep stops at the first match when it sees /dev/null.
  hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$JSON" \
    "grep $* $DATA" "$image/bin/grep $* $DATA" "$build/bin/grep $* $DATA" >/dev/null 2>&1
  python3 - "$JSON" "$label" <<'PY'
import json, sys
gnu, image, dev = (x["median"] for x in json.load(open(sys.argv[1]))["results"])
print("ratio %.2f goal 1.50 %s over 100 MB on the x86-64 image vs GNU grep" % (image / gnu, sys.argv[2]))
print("  image %.1f ms, development build %.1f ms (image/development %.2f), GNU %.1f ms"
      % (image * 1e3, dev * 1e3, image / dev, gnu * 1e3))
PY
}

measure "grep -F 'segfault at'" -F "'segfault at'"
measure "grep 'link up'" "'link up'"
measure "grep 'eth[0-9] link.*down'" "'eth[0-9] link.*down'"
measure "grep -c -v 'route'" -c -v route
measure "grep -n 'dns query'" -n "'dns query'"
measure "grep -i 'LINK up'" -i "'LINK up'"
measure "grep 'e[a-z]*0 l'" "'e[a-z]*0 l'"
# No certain text to look for, and a '.*' to pass over: the one-pass matcher alone decides.
measure "grep -c '^[a-z]*[0-9]'" -c "'^[a-z]*[0-9]'"
measure "grep -c 'k.*d[a-z]'" -c "'k.*d[a-z]'"
