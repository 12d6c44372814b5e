#!/bin/sh
# The tree walkers against GNU coreutils: mkdir -p of a path 1000 levels deep, rm -r,
# chmod -R and cp -a of 20,000 small files, du -s of 100,000 files. Each result is
# checked equal to the peer's before anything is timed.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
. "$(dirname "$0")/pair.sh"
work=$(mktemp -d "${TMPDIR:-/var/tmp}/treebench.XXXXXX")
trap 'rm -rf "$work" "$PAIR_JSON" "$PAIR_JSON".*' EXIT
ours=$build/bin
# 20,000 files of 0 to 4 KiB in 200 directories; 100,000 empty files in 1000.
python3 - "$work/tree" "$work/many" <<'PY'
import os, sys
tree, many = sys.argv[1], sys.argv[2]
for d in range(200):
    path = os.path.join(tree, "d%03d" % d)
    os.makedirs(path)
    for f in range(100):
        with open(os.path.join(path, "f%03d" % f), "wb") as out:
            out.write(os.urandom((d * 100 + f) * 37 % 4097))
for d in range(1000):
    path = os.path.join(many, "d%03d" % d)
    os.makedirs(path)
    for f in range(100):
        open(os.path.join(path, "f%03d" % f), "wb").close()
PY

# Every timed run starts with nothing waiting to be written back (as after the other
# benchmarks' gigabyte files): the kernel's write-back would land in one run or another.
sync

# What a tree holds, for comparing two results: names, types, modes, sizes, times, owners.
listing() { (cd "$1" && find . -printf '%p %y %m %s %T@ %U %G\n' | sort); }

# mkdir -p: the result is the same chain of directories.
deep=$work/deep$(python3 -c 'print("/d" * 1000)')
shape() { (cd "$1" && find . -printf '%p %y %m\n' | sort); }
"$ours/mkdir" -p "$deep"; a=$(shape "$work/deep"); rm -rf "$work/deep"
/bin/mkdir -p "$deep"; b=$(shape "$work/deep"); rm -rf "$work/deep"
same_result "mkdir -p" "$a" "$b"
pair 1.00 "mkdir -p of a path 1000 levels deep vs GNU mkdir" "sh -c 'rm -rf $work/deep && sync'" \
    "$ours/mkdir -p $deep" "/bin/mkdir -p $deep"

# rm -r: both leave nothing behind.
cp -r "$work/tree" "$work/victim"; "$ours/rm" -r "$work/victim"; a=$(ls -A "$work")
cp -r "$work/tree" "$work/victim"; /bin/rm -r "$work/victim"; b=$(ls -A "$work")
same_result "rm -r" "$a" "$b"
# No sync here: removing files whose data is still only in memory costs processor
# time, not waits for the disk that would drown the difference.
pair 1.00 "rm -r of 20000 files vs GNU rm" "cp -r $work/tree $work/victim" \
    "$ours/rm -r $work/victim" "/bin/rm -r $work/victim"

# chmod -R: the same modes everywhere; go-w changes nothing after the first run, and
# both tools still look at and set every entry.
cp -a "$work/tree" "$work/modes"
"$ours/chmod" -R g+w,o+w "$work/modes"; "$ours/chmod" -R go-w "$work/modes"; a=$(listing "$work/modes")
/bin/chmod -R g+w,o+w "$work/modes"; /bin/chmod -R go-w "$work/modes"; b=$(listing "$work/modes")
same_result "chmod -R" "$a" "$b"
pair 1.00 "chmod -R of 20000 files vs GNU chmod" "" \
    "$ours/chmod -R go-w $work/modes" "/bin/chmod -R go-w $work/modes"

# du -s: the same total.
a=$("$ours/du" -s "$work/many"); b=$(/usr/bin/du -s "$work/many")
same_result "du -s" "$a" "$b"
pair 1.00 "du -s of 100000 files vs GNU du" "" "$ours/du -s $work/many" "/usr/bin/du -s $work/many"

# cp -a: the same copy, times and modes included.
"$ours/cp" -a "$work/tree" "$work/copy"; a=$(listing "$work/copy"); rm -rf "$work/copy"
/bin/cp -a "$work/tree" "$work/copy"; b=$(listing "$work/copy"); rm -rf "$work/copy"
same_result "cp -a" "$a" "$b"
pair 1.00 "cp -a of 20000 small files vs GNU cp" "sh -c 'rm -rf $work/copy && sync'" \
    "$ours/cp -a $work/tree $work/copy" "/bin/cp -a $work/tree $work/copy"
