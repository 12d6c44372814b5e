#!/bin/sh
# Builds and tests one lane: native, sanitize, target, image, board or fuzz.
#   tools/lanes.sh native|sanitize|target|image|board|fuzz [seconds per fuzzer]
# (target-build only configures and builds build-mips, as the target lane does.)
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

# GoogleTest needs the C++ runtime the image does without: the unit tests run on a glibc
# build of the same target (in the target lane, and on the board).
mips_unit_build() {
  libs=$(sh tools/image-libs.sh mips)
  configure build-mips-unit -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake \
    -DOMNIBIN_IMAGE=OFF -DBZIP2_INCLUDE_DIR="$libs/bzip2" \
    -DBZIP2_LIBRARY_RELEASE="$libs/lib/libbz2.a" -DBZIP2_STATIC_LIBRARY="$libs/lib/libbz2.a"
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
target|target-build)
  sh tools/target-setup.sh
  configure build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
  [ "$lane" = target-build ] && exit 0
  (cd build-mips && ctest -j "$jobs" --output-on-failure)
  mips_unit_build
  cd build-mips-unit && ctest -L unit -j "$jobs" --output-on-failure
  ;;
image)
  # The x86-64 image: the same static musl build as the target, run natively.
  sh tools/image-libs.sh x86_64 >/dev/null
  configure build-image -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-musl.cmake
  sh tools/image-checks.sh
  cd build-image && ctest -j "$jobs" --output-on-failure
  ;;
board)
  # The big-endian build booted on a real kernel under qemu-system-mips.
  sh "$0" target-build
  mips_unit_build
  python3 tools/board/check.py --units build-mips-unit
  ;;
realworld)
  # Real packages' configure scripts under our sh and under dash, native and sanitized.
  # Builds the other lanes made are brought up to date, not configured (and rebuilt) anew.
  [ -f build/build.ninja ] || configure build
  [ -f build-asan/build.ninja ] || configure build-asan -DOMNIBIN_SANITIZE=ON
  if [ ! -f build-image/build.ninja ]; then
    sh tools/image-libs.sh x86_64 >/dev/null
    configure build-image -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-musl.cmake
  fi
  cmake --build build -j "$jobs"
  cmake --build build-asan -j "$jobs"
  cmake --build build-image -j "$jobs"
  sh tools/realworld.sh build
  sh tools/realworld.sh build-asan
  sh tools/realworld.sh build-image
  ;;
fuzz)
  seconds=${2:-120}
  # The parser's copies live until exit by design; only crashes and UB count here.
  export ASAN_OPTIONS=detect_leaks=0
  configure build-fuzz -DOMNIBIN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  # Several harnesses at once (each is single-threaded), so the smoke run stays short.
  parallel=$jobs
  [ "$parallel" -gt 4 ] && parallel=4
  ls build-fuzz/fuzz/*_fuzz | xargs -P "$parallel" -n 1 sh tools/fuzz-one.sh "$seconds"
  ;;
*)
  echo "usage: $0 native|sanitize|target|image|board|fuzz [seconds]" >&2; exit 2
  ;;
esac
