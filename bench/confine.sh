#!/bin/sh
# The cost of confinement: wget, tftp and tar against the same tools built from the
# commit before confinement came in (or CONFINE_BASE), start-up and throughput.
# Ratio = confined / unconfined median; noise is a few per cent either way.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
command -v nginx >/dev/null || { echo "nginx missing"; exit 1; }
command -v in.tftpd >/dev/null || { echo "in.tftpd missing"; exit 1; }
runs=${RUNS:-10}
rounds=${ROUNDS:-7}

first=$(git -C "$top" rev-list HEAD -- core/confine.cpp | tail -1)
base=$(git -C "$top" rev-parse "${CONFINE_BASE:-$first^}")
unconfined=$top/build-unconfined/$base
if [ ! -x "$unconfined/build/bin/wget" ]; then
  rm -rf "$unconfined" && mkdir -p "$unconfined/src"
  git -C "$top" archive "$base" | tar -x -C "$unconfined/src"
  cmake -S "$unconfined/src" -B "$unconfined/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DOMNIBIN_TESTS=OFF >/dev/null
  cmake --build "$unconfined/build" -j 6 >/dev/null
fi
old=$unconfined/build/bin new=$build/bin

dir=$(mktemp -d /tmp/omni-confine-bench.XXXXXX)
servers=
trap 'for p in $servers; do kill $p 2>/dev/null; done; rm -rf "$dir"' EXIT INT TERM
free_port() {
  python3 -c "import socket; s=socket.socket(socket.AF_INET, socket.$1); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"
}

# compare DESCRIPTION PREPARE OLD-COMMAND NEW-COMMAND: rounds of paired hyperfine runs,
# the median of the rounds' ratios, so that a shift of the machine's load between the
# two commands of one round does not decide the figure.
compare() {
  for round in $(seq "$rounds"); do
    hyperfine -N --style none --output=pipe --warmup 2 --runs "$runs" \
      --export-json "$dir/r$round.json" --prepare "$2" "$3" "$4" >/dev/null 2>&1
  done
  python3 - "$dir" "$rounds" "$1" <<'PY'
import json, statistics, sys
d, rounds, what = sys.argv[1], int(sys.argv[2]), sys.argv[3]
pairs = [json.load(open("%s/r%d.json" % (d, i + 1)))["results"] for i in range(rounds)]
ratios = [r[1]["median"] / r[0]["median"] for r in pairs]
new = statistics.median(r[1]["median"] for r in pairs)
old = statistics.median(r[0]["median"] for r in pairs)
print("ratio %.2f goal 1.05 %s (confined %.2f ms, unconfined %.2f ms)"
      % (statistics.median(ratios), what, new * 1e3, old * 1e3))
PY
}

mkdir "$dir/www" "$dir/tftp" "$dir/work"
printf x >"$dir/www/tiny"
head -c 67108864 /dev/urandom >"$dir/www/big"
printf x >"$dir/tftp/tiny"
head -c 4194304 /dev/urandom >"$dir/tftp/big"

port=$(free_port SOCK_STREAM)
. "$top/bench/nginx.sh"
start_nginx "$dir" "$port"
servers="$servers $!"
tport=$(free_port SOCK_DGRAM)
in.tftpd -L -s "$dir/tftp" -a "127.0.0.1:$tport" &
servers="$servers $!"
for i in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
url=http://127.0.0.1:$port
w=$dir/work

# A new file each run: the path through the helper process that creates it.
compare "wget start-up: a 1-byte file into a new file" "rm -f $w/old.out $w/new.out" \
  "$old/wget -q -O $w/old.out $url/tiny" "$new/wget -q -O $w/new.out $url/tiny"
compare "wget start-up: a 1-byte file to standard output" "true" \
  "$old/wget -q -O - $url/tiny" "$new/wget -q -O - $url/tiny"
compare "wget throughput: 64 MiB into a new file" "rm -f $w/old.out $w/new.out" \
  "$old/wget -q -O $w/old.out $url/big" "$new/wget -q -O $w/new.out $url/big"
compare "wget throughput: 64 MiB to standard output" "true" \
  "$old/wget -q -O - $url/big" "$new/wget -q -O - $url/big"
compare "tftp start-up: a 1-byte get into a file" "true" \
  "$old/tftp -g -r tiny -l $w/old.tftp 127.0.0.1 $tport" \
  "$new/tftp -g -r tiny -l $w/new.tftp 127.0.0.1 $tport"
compare "tftp start-up: a 1-byte get to standard output" "true" \
  "$old/tftp -g -r tiny -l - 127.0.0.1 $tport" "$new/tftp -g -r tiny -l - 127.0.0.1 $tport"
compare "tftp throughput: a 4 MiB get" "true" \
  "$old/tftp -g -r big -l $w/old.tftp 127.0.0.1 $tport" \
  "$new/tftp -g -r big -l $w/new.tftp 127.0.0.1 $tport"

python3 - "$dir" <<'PY'
import io, os, sys, tarfile
d = sys.argv[1]
with tarfile.open(d + "/tiny.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    info = tarfile.TarInfo("one"); info.size = 1
    t.addfile(info, io.BytesIO(b"x"))
with tarfile.open(d + "/small.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for i in range(5000):
        info = tarfile.TarInfo("d%02d/f%04d" % (i % 50, i)); data = os.urandom(i % 2048)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
with tarfile.open(d + "/big.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    info = tarfile.TarInfo("big"); info.size = 256 << 20
    with open("/dev/urandom", "rb") as r:
        t.addfile(info, io.BytesIO(r.read(info.size)))
PY
fresh="sh -c 'rm -rf $w/o $w/n && mkdir $w/o $w/n'"
compare "tar start-up: extract a 1-member archive" "$fresh" \
  "$old/tar -xf $dir/tiny.tar -C $w/o" "$new/tar -xf $dir/tiny.tar -C $w/n"
compare "tar: extract 5000 small files" "$fresh" \
  "$old/tar -xf $dir/small.tar -C $w/o" "$new/tar -xf $dir/small.tar -C $w/n"
compare "tar throughput: extract one 256 MiB member" "$fresh" \
  "$old/tar -xf $dir/big.tar -C $w/o" "$new/tar -xf $dir/big.tar -C $w/n"
