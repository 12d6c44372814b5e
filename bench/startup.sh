#!/bin/sh
# Start-up cost: one exec of the binary under an applet name (pwd), against
# /usr/bin/true, for the default build and for the fully static image build.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
static=$top/build-static
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
cmake -S "$top" -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMNIBIN_STATIC=ON \
  -DOMNIBIN_TESTS=OFF >/dev/null
cmake --build "$static" >/dev/null
out=$(mktemp)
cd /tmp
hyperfine -N -i --warmup 100 --runs 3000 --export-json "$out" \
  "$build/bin/pwd" "$static/bin/pwd" "/usr/bin/true" >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
dyn, sta, peer = (x["mean"] for x in r)
print("startup pwd (default build): %.0f us; static: %.0f us; /usr/bin/true: %.0f us"
      % (dyn * 1e6, sta * 1e6, peer * 1e6))
print("ratio default/true %.2f, static/true %.2f" % (dyn / peer, sta / peer))
PY
rm -f "$out"
for b in "$build" "$static"; do
  strip -o /tmp/omnibin.stripped.$$ "$b/omnibin"
  echo "stripped size $(basename "$b"): $(stat -c %s /tmp/omnibin.stripped.$$) bytes"
  rm -f /tmp/omnibin.stripped.$$
done
# The shell's own start-up against dash's, default build.
python3 "$top/bench/paired.py" 1.00 "sh -c : start-up, default build, vs dash" \
  "$build/bin/sh -c :" "dash -c :" --rounds 6 --runs 500 --warmup 50
