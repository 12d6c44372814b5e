#!/bin/sh
# The board's test runner, run by init: every /test/board/*_test.sh in our shell, then
# the unit test executables in /test/unit. Results go to the second serial port as text
# lines between "=== begin NAME" and "=== end NAME STATUS", then "=== done".
PATH=/sbin:/bin:/test/bin
export PATH
exec 3>/dev/ttyS1
for test in /test/board/*_test.sh /test/unit/*; do
  [ -f "$test" ] || continue
  name=${test##*/}
  case $test in
    *.sh) name=${name%.sh} ;;
    *) name=unit.$name ;;
  esac
  dir=/tmp/test-$name
  mkdir -p "$dir"
  echo "board: running $name"
  echo "=== begin $name" >&3
  case $test in
    *.sh) (cd "$dir" && TMPDIR=$dir sh "$test") >"$dir.out" 2>&1 ;;
    *) (cd "$dir" && TMPDIR=$dir "$test" --gtest_color=no) >"$dir.out" 2>&1 ;;
  esac
  status=$?
  cat "$dir.out" >&3
  echo "=== end $name $status" >&3
  echo "board: $name ended with status $status"
done
echo "=== done" >&3
