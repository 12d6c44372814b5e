#!/bin/sh
# Real-world shell lane: the configure scripts of a few Debian source packages run by
# our sh and by dash must decide the same (exit status, every config.h, config.status)
# without a crash; then gzip's own test suite runs under our sh.
#   tools/realworld.sh [BUILD_DIR]     (default: build; uses BUILD_DIR/bin/sh)
#   tools/realworld.sh --fetch         only fill the cache (other tests read its archives)
# The sources are cached outside the clone; REALWORLD_CACHE moves the cache.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${REALWORLD_CACHE:-/var/cache/omnibin/realworld}
packages="sed grep gzip tar"

# Fetch what the cache lacks, through a private directory so that a run cut short
# leaves nothing half-written behind.
mkdir -p "$cache"
missing=""
for p in $packages; do
  ls "$cache/${p}"_*.orig.tar.* >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sh "$top/tools/deb-src.sh"
  fetch=$(mktemp -d "$cache/fetch.XXXXXX")
  for p in $missing; do
    (cd "$fetch" && apt-get source --download-only "$p" >/dev/null 2>&1) ||
      { echo "realworld: cannot fetch the source of $p" >&2; rm -rf "$fetch"; exit 2; }
  done
  mv "$fetch"/* "$cache"/ && rmdir "$fetch"
fi
[ "${1:-}" = --fetch ] && exit 0

build=$(cd "${1:-$top/build}" && pwd)
ours=$build/bin/sh
peer=$(command -v dash)
work=$build/realworld
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
[ -x "$ours" ] || { echo "realworld: no $ours" >&2; exit 2; }
[ -n "$peer" ] || { echo "realworld: dash is needed as the peer" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/ours" "$work/dash" "$work/reports"
# The sanitizer build writes its reports here instead of to output that configure hides.
export ASAN_OPTIONS="detect_leaks=0:log_path=$work/reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$work/reports/ubsan"
# tar's configure refuses to run as root without it.
export FORCE_UNSAFE_CONFIGURE=1 LC_ALL=C
for p in $packages; do
  tar xJf "$(ls "$cache/${p}"_*.orig.tar.xz | head -1)" -C "$work/ours"
  tar xJf "$(ls "$cache/${p}"_*.orig.tar.xz | head -1)" -C "$work/dash"
done

# Both shells' configures, side by side.
start=$(date +%s)
for side in ours dash; do
  for d in "$work/$side"/*/; do echo "$side ${d%/}"; done
done | xargs -P "$jobs" -L 1 sh -c '
  if [ "$0" = ours ]; then s='"$ours"'; else s='"$peer"'; fi
  cd "$1" && { CONFIG_SHELL=$s "$s" ./configure >configure.out 2>&1; echo $? >configure.rc; }'
echo "realworld: configures took $(( $(date +%s) - start )) s"

failed=0
fail() { echo "realworld: FAIL $*"; failed=1; }
# Paths of the two trees and of the two shells are the only differences allowed.
normalise() {  # file side
  sed -e "s#$work/$2#TOP#g" -e "s#$ours#SHELL#g" -e "s#$peer#SHELL#g" "$1"
}
crash_lines() {  # dir
  cat "$1/configure.out" "$1/config.log" 2>/dev/null |
    grep -c -E 'Segmentation fault|core dumped|Bus error|Illegal instruction|Aborted' || true
}
for d in "$work/ours"/*/; do
  d=${d%/}; name=$(basename "$d"); peer_dir=$work/dash/$name
  [ "$(cat "$d/configure.rc")" = "$(cat "$peer_dir/configure.rc")" ] ||
    fail "$name: configure status $(cat "$d/configure.rc"), dash $(cat "$peer_dir/configure.rc")"
  [ "$(crash_lines "$d")" = "$(crash_lines "$peer_dir")" ] || fail "$name: crash lines in configure's output"
  headers=$(cd "$d" && find . -name config.h | sort)
  [ "$headers" = "$(cd "$peer_dir" && find . -name config.h | sort)" ] || fail "$name: other config.h files"
  for f in $headers config.status; do
    diff_file=$d/$(echo "$f" | tr / _).diff
    normalise "$peer_dir/$f" dash >"$diff_file.dash" 2>/dev/null || true
    normalise "$d/$f" ours 2>/dev/null | diff "$diff_file.dash" - >"$diff_file" ||
      { fail "$name: $f differs from dash's"; head -20 "$diff_file"; }
  done
  [ "$(cat "$d/configure.rc")" = 0 ] || fail "$name: configure failed (see $d/configure.out)"
done

# gzip's own tests, each script run by our sh (LOG_COMPILER), its scripts made for it.
start=$(date +%s)
gz=$(echo "$work/ours"/gzip-*)
if (cd "$gz" && make -j "$jobs" SHELL="$ours" >make.out 2>&1 &&
    make -j "$jobs" check SHELL="$ours" LOG_COMPILER="$ours" >check.out 2>&1); then
  :
else
  fail "gzip: make check under our sh"; grep -E '^(FAIL|ERROR)' "$gz/check.out" || tail -20 "$gz/make.out"
fi
summary=$(grep -E '^# (TOTAL|PASS|FAIL|ERROR):' "$gz/tests/test-suite.log" 2>/dev/null | tr -s ' ' | tr '\n' ' ')
echo "realworld: gzip make check: $summary($(( $(date +%s) - start )) s)"
if grep -l -E 'Segmentation fault|core dumped' "$gz"/tests/*.log >/dev/null 2>&1; then
  fail "gzip: crash lines in the test logs"
fi

if ls "$work"/reports/* >/dev/null 2>&1; then
  fail "sanitizer reports:"; head -30 "$work"/reports/*
fi
[ $failed = 0 ] && echo "realworld: $packages configure alike under $ours and dash"
exit $failed
