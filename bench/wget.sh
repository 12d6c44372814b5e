#!/bin/sh
# wget throughput: a 64 MiB file from nginx on loopback into a file, against GNU wget.
set -e
build=$(cd "${1:-build}" && pwd)
command -v hyperfine >/dev/null || { echo "hyperfine missing"; exit 1; }
command -v nginx >/dev/null || { echo "nginx missing"; exit 1; }
[ -x /usr/bin/wget ] || { echo "GNU wget missing"; exit 1; }
dir=$(mktemp -d) out=$(mktemp)
mkdir "$dir/www"
head -c 67108864 /dev/urandom >"$dir/www/big"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
. "$(dirname "$0")/nginx.sh"
start_nginx "$dir" "$port"
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$dir" "$out"' EXIT
for i in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
url=http://127.0.0.1:$port/big
hyperfine -N --warmup 3 --runs 20 --export-json "$out" \
  "$build/bin/wget -q -O $dir/ours $url" "/usr/bin/wget -q -O $dir/peer $url" >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["mean"], r[1]["mean"]
print("wget 64 MiB: %.1f ms, GNU wget: %.1f ms, ratio %.2f" % (ours * 1e3, peer * 1e3, ours / peer))
print("ratio %.2f goal 1.00 wget of 64 MiB vs GNU wget" % (r[0]["median"] / r[1]["median"]))
PY
