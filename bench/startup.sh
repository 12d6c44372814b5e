#!/bin/sh
# Start-up cost on the x86-64 image (static musl), the build users run: one applet (pwd)
# against /usr/bin/true and `sh -c :` against dash; the development build beside them.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
image=$top/build-image
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
sh "$top/tools/image-libs.sh" x86_64 >/dev/null
cmake --no-warn-unused-cli -S "$top" -B "$image" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/x86_64-musl.cmake" >/dev/null
cmake --build "$image" >/dev/null
out=$(mktemp)
cd /tmp
hyperfine -N --output=pipe --warmup 100 --runs 2000 --export-json "$out" \
  "$image/bin/pwd" /usr/bin/true "$image/bin/sh -c :" "dash -c :" "$build/bin/pwd" \
  >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
image_pwd, true, image_sh, dash, dev_pwd = (x["median"] for x in json.load(open(sys.argv[1]))["results"])
print("startup medians: image pwd %.0f us, /usr/bin/true %.0f us, image sh -c : %.0f us, "
      "dash -c : %.0f us, development build pwd %.0f us"
      % (image_pwd * 1e6, true * 1e6, image_sh * 1e6, dash * 1e6, dev_pwd * 1e6))
print("ratio %.2f goal 0.85 start-up of one applet (pwd) on the x86-64 image vs /usr/bin/true"
      % (image_pwd / true))
print("ratio %.2f goal 0.80 sh -c : on the x86-64 image vs dash" % (image_sh / dash))
PY
rm -f "$out"
# The shell's own start-up against dash's, default build.
python3 "$top/bench/paired.py" 1.00 "sh -c : start-up, default build, vs dash" \
  "$build/bin/sh -c :" "dash -c :" --rounds 6 --runs 500 --warmup 50
