#!/bin/sh
# The shell against dash and bash on the same scripts: loops of builtins and case,
# function calls, string operators, substitutions, external programs, start-up.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seq 200000 >"$work/words"
seq 100000 >"$work/calls"
ours=$build/bin/sh

run() {
  name=$1 script=$2
  hyperfine -N --warmup 1 --runs 5 --export-json "$work/r.json" \
    "$ours -c '$script'" "dash -c '$script'" "bash -c '$script'" >/dev/null 2>&1
  python3 - "$work/r.json" "$name" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
o, d, b = (x["mean"] for x in r)
print("%-28s %8.1f ms  dash %8.1f ms  bash %8.1f ms  ratio to dash %.2f" % (sys.argv[2], o * 1e3, d * 1e3, b * 1e3, o / d))
PY
}

run "case over 200000 words" "for w in \$(cat $work/words); do case \$w in *5) :;; *7) true;; esac; done"
run "100000 function calls" "f() { :; }; for w in \$(cat $work/calls); do f \$w; done"
run "string operators" "x=abcdefghij; for i in \$(cat $work/calls); do y=\${x#abc}; z=\${x%hij}; w=\${x%%e*}; done"
run "2000 substitutions" "for i in \$(seq 2000); do x=\$(echo x); done"
run "2000 external programs" "for i in \$(seq 2000); do /bin/true; done"
head -c 10485760 /dev/urandom | od -An -tx1 | head -c 10485760 >"$work/lines"
run "while read over 10 MB" "while read l; do :; done <$work/lines"
run "start-up" ":"
# The workloads with a goal, as paired medians.
paired="python3 $(dirname "$0")/paired.py"
$paired 0.90 "shell: 2,000 \$(echo x) vs dash" \
  "$ours -c 'for i in \$(seq 2000); do x=\$(echo x); done'" "dash -c 'for i in \$(seq 2000); do x=\$(echo x); done'"
$paired 0.95 "shell: 2,000 external programs vs dash" \
  "$ours -c 'for i in \$(seq 2000); do /bin/true; done'" "dash -c 'for i in \$(seq 2000); do /bin/true; done'"
$paired --memory 1.00 "shell: peak memory of a 100,000-line while loop vs dash" \
  "f() { y=\${1%5}; }; while read i; do f \$i; case \$i in *3) z=\$i;; esac; done <$work/calls" "$ours" dash --rounds 15
for sh in "$ours" dash bash; do
  /usr/bin/time -f "peak memory of a long loop, $(basename "$sh"): %M KiB" \
    "$sh" -c "for w in \$(cat $work/words); do x=\${w%5}; done" 2>&1 >/dev/null | tail -1
done
# Memory must not grow with the number of iterations: the same loop, five times longer.
seq 20000 >"$work/short"
for sh in "$ours" dash; do
  for n in short calls; do
    /usr/bin/time -f "%M" "$sh" -c "f() { y=\${1%5}; }; while read i; do f \$i; case \$i in *3) z=\$i;; esac; done <$work/$n" 2>&1 >/dev/null | tail -1
  done | { read a; read b; echo "memory of a while loop, $(basename "$sh"): $a KiB for 20000 lines, $b KiB for 100000"; }
done
