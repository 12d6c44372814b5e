#!/bin/sh
# killall -0 NAME with 2,000 processes of that name running, against psmisc killall.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
[ -x /usr/bin/killall ] || { echo "psmisc killall missing"; exit 1; }
. "$(dirname "$0")/pair.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/killbench.XXXXXX")
# Only the processes started here are ended, each by its id.
trap 'xargs kill <"$work/pids" 2>/dev/null; rm -rf "$work" "$PAIR_JSON" "$PAIR_JSON".*' EXIT
cp /bin/sleep "$work/omnibenchnap"
python3 - "$work/omnibenchnap" "$work/pids" <<'PY'
import subprocess, sys
procs = [subprocess.Popen([sys.argv[1], "600"]) for _ in range(2000)]
open(sys.argv[2], "w").write(" ".join(str(p.pid) for p in procs) + "\n")
PY
result() { "$@" >"$work/out" 2>&1 && echo "status 0: $(cat "$work/out")" || echo "status $?"; }
a=$(result "$build/bin/killall" -0 omnibenchnap); b=$(result /usr/bin/killall -0 omnibenchnap)
same_result "killall -0" "$a" "$b"
pair 1.00 "killall -0 NAME with 2000 processes vs psmisc killall" "" \
    "$build/bin/killall -0 omnibenchnap" "/usr/bin/killall -0 omnibenchnap"
