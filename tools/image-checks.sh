#!/bin/sh
# What integrators rely on in an image build, checked on the x86-64 image (after
# build-image is built): two builds of one commit in other directories are the same
# bytes, and a build with a chosen set of applets links, lists, helps and installs
# only those.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
failed=0
check() {  # name, then a command that must succeed
  name=$1; shift
  if "$@"; then echo "image check $name: ok"; else echo "image check $name: FAILED"; failed=1; fi
}
image() {  # build dir, extra cmake args...
  dir=$1; shift
  mkdir -p "$dir"
  cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-musl.cmake -DOMNIBIN_TESTS=OFF "$@" \
    >/dev/null 2>"$dir/configure.log" || { cat "$dir/configure.log" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" >/dev/null
}

image build-image-again
check reproducible cmp build-image/omnibin build-image-again/omnibin

subset="cat;ls;sh;wget"
image build-image-subset -DOMNIBIN_APPLETS="$subset"
s=build-image-subset
listed() {
  "$s/omnibin" | sed -n '/^Currently defined functions:/,$p' | tail -n +2 | tr -d '\t\n ' 
}
check subset_listing test "$(listed)" = "cat,ls,sh,wget"
check subset_links test "$(ls "$s/bin" | tr '\n' ' ')" = "cat ls omnibin sh wget "
check subset_usage sh -c "'$s/bin/ls' --help 2>&1 | grep -qx 'Usage: ls \[-1AaCdilnsxk\] \[FILE\]...' &&
  '$s/omnibin' --help wget 2>&1 | grep -q '^Usage: wget \[-csq\]'"
check subset_left_out sh -c "out=\$('$s/omnibin' grep x 2>&1); [ \$? = 1 ] && [ \"\$out\" = 'grep: applet not found' ]"
check subset_not_linked sh -c "nm '$s/omnibin.unstripped' > '$s/symbols' &&
  grep -q 'cat_main' '$s/symbols' && ! grep -qE '[0-9](grep|tar|ifconfig|route|top)_main' '$s/symbols'"
check subset_builtins_kept sh -c "[ \"\$('$s/bin/sh' -c 'echo hi; test 1 = 1 && printf %s ok')\" = 'hi
ok' ]"
check subset_smaller test "$(stat -c %s "$s/omnibin")" -lt "$(stat -c %s build-image/omnibin)"
exit $failed
