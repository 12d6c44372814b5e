#!/bin/sh
# Start-up cost: one exec of the binary under an applet name, against /usr/bin/true.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
out=$(mktemp)
hyperfine -N -i --warmup 50 --runs 2000 --export-json "$out" \
  "$build/bin/pwd" "/usr/bin/true" >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["mean"], r[1]["mean"]
print("startup pwd: %.1f us, /usr/bin/true: %.1f us, ratio %.2f" % (ours * 1e6, peer * 1e6, ours / peer))
PY
rm -f "$out"
strip -o /tmp/omnibin.stripped "$build/omnibin" && echo "stripped size: $(stat -c %s /tmp/omnibin.stripped) bytes"
