#!/bin/sh
# A fork- and exec-heavy real workload: gzip's configure script run by our sh and by
# dash, from the sources the real-world lane caches (fetched by tools/realworld.sh).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
cache=${REALWORLD_CACHE:-/var/cache/omnibin/realworld}
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
tarball=$(ls "$cache"/gzip_*.orig.tar.xz 2>/dev/null | head -1)
[ -n "$tarball" ] || { echo "configure: no cached gzip source; run tools/realworld.sh first"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/ours" "$work/dash"
tar xJf "$tarball" -C "$work/ours"
tar xJf "$tarball" -C "$work/dash"
ours=$build/bin/sh peer=$(command -v dash)
# tar's and coreutils' configure refuse root without it; gzip's does not, but keep alike.
export FORCE_UNSAFE_CONFIGURE=1 LC_ALL=C
python3 "$top/bench/paired.py" 1.00 "shell: gzip's configure script vs dash" \
  "env -C $(echo "$work"/ours/gzip-*) CONFIG_SHELL=$ours $ours ./configure -q" \
  "env -C $(echo "$work"/dash/gzip-*) CONFIG_SHELL=$peer $peer ./configure -q" \
  --rounds 3 --runs 2 --warmup 0
