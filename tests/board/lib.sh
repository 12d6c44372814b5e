# Shared by the board's test scripts (sourced): result lines and a failure count.
failures=0

pass() { echo "ok - $1"; }
fail() {
  echo "not ok - $1"
  shift
  for line in "$@"; do echo "  $line"; done
  failures=1
}

# check NAME COMMAND...: passes when the command succeeds.
check() {
  name=$1
  shift
  if "$@" >/tmp/check.out 2>&1; then pass "$name"; else fail "$name" "$(cat /tmp/check.out)"; fi
}

# output_has NAME PATTERN COMMAND...: passes when the command's output (both streams)
# has a line matching the basic regular expression (POSIX, no \+ or \|).
output_has() {
  name=$1 pattern=$2
  shift 2
  "$@" >/tmp/check.out 2>&1
  if grep -q -e "$pattern" /tmp/check.out; then pass "$name"
  else fail "$name" "wanted /$pattern/ in:" "$(cat /tmp/check.out)"; fi
}

# output_lacks NAME PATTERN COMMAND...
output_lacks() {
  name=$1 pattern=$2
  shift 2
  "$@" >/tmp/check.out 2>&1
  if grep -q -e "$pattern" /tmp/check.out; then fail "$name" "unwanted /$pattern/ in:" "$(cat /tmp/check.out)"
  else pass "$name"; fi
}

# same NAME EXPECTED ACTUAL
same() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "wanted: $2" "got:    $3"; fi
}

finish() {
  [ "$failures" = 0 ]
  exit
}
