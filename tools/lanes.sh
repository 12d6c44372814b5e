#!/bin/sh
# Builds and tests one lane: native, sanitize, target or fuzz.
#   tools/lanes.sh native|sanitize|target|fuzz [seconds per fuzzer]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
lane=$1

configure() {  # build-dir, extra cmake args...
  dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "$lane" in
native)
  configure build
  cd build && ctest -j "$jobs" --output-on-failure
  ;;
sanitize)
  configure build-asan -DOMNIBIN_SANITIZE=ON
  # Leaks are not faults here: applets free at exit by design.
  export ASAN_OPTIONS=detect_leaks=0:exitcode=86:abort_on_error=0
  export UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1
  cd build-asan && ctest -j "$jobs" --output-on-failure
  ;;
target)
  deps=$top/build-mips-deps
  sh tools/target-setup.sh "$deps"
  configure build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake \
    -DBZIP2_INCLUDE_DIR="$deps/include" -DBZIP2_LIBRARY_RELEASE="$deps/lib/libbz2.a" \
    -DBZIP2_STATIC_LIBRARY="$deps/lib/libbz2.a"
  cd build-mips && ctest -j "$jobs" --output-on-failure
  ;;
realworld)
  # Real packages' configure scripts under our sh and under dash, native and sanitized.
  # Builds the other lanes made are brought up to date, not configured (and rebuilt) anew.
  [ -f build/build.ninja ] || configure build
  [ -f build-asan/build.ninja ] || configure build-asan -DOMNIBIN_SANITIZE=ON
  cmake --build build -j "$jobs"
  cmake --build build-asan -j "$jobs"
  sh tools/realworld.sh build
  sh tools/realworld.sh build-asan
  ;;
fuzz)
  seconds=${2:-120}
  # The parser's copies live until exit by design; only crashes and UB count here.
  export ASAN_OPTIONS=detect_leaks=0
  configure build-fuzz -DOMNIBIN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  status=0
  for f in build-fuzz/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=fuzz/corpus/${name%_fuzz}
    [ -d "$seeds" ] || seeds=
    if "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 -close_fd_mask=3 -print_final_stats=0 \
         -artifact_prefix=build-fuzz/ "$corpus" $seeds >build-fuzz/$name.log 2>&1; then
      echo "fuzz $name: ok ($seconds s)"
    else
      echo "fuzz $name: FAILED"; tail -40 build-fuzz/$name.log; status=1
    fi
  done
  exit $status
  ;;
*)
  echo "usage: $0 native|sanitize|target|fuzz [seconds]" >&2; exit 2
  ;;
esac
