#!/bin/sh
# netstat -an and route -n against net-tools' on large tables, in a private network
# namespace: 4000 tcp sockets, 1000 unix sockets and 3000 routes. Needs root.
# Prints each ratio (ours / net-tools; below 1 is faster).
set -eu
BUILD=${1:-build}
BIN=$(cd "$BUILD" && pwd)/bin
if [ "${OMNI_BENCH_NETNS:-}" != 1 ]; then
    OMNI_BENCH_NETNS=1 exec unshare --net -- sh "$0" "$@"
fi
ip link set lo up
ip link add b0 type veth peer name b1
ip addr add 10.99.0.1/16 dev b0
ip link set b0 up
python3 -c '
import ipaddress
with open("/tmp/omni-bench-routes", "w") as f:
    for n in range(3000):
        f.write("route add 10.%d.%d.0/24 via 10.99.0.%d\n" % (100 + n // 250, n % 250, 2 + n % 200))
'
ip -batch /tmp/omni-bench-routes
rm -f /tmp/omni-bench-routes
READY=$(mktemp -u /tmp/omni-bench-ready.XXXXXX)
python3 -c '
import os, socket, sys, time
keep = []
l = socket.socket(); l.bind(("127.0.0.1", 7000)); l.listen(4096)
for n in range(2000):
    c = socket.socket(); c.connect(("127.0.0.1", 7000)); keep += [c, l.accept()[0]]
for n in range(500):
    a, b = socket.socketpair(); keep += [a, b]
open(sys.argv[1], "w").close()
time.sleep(600)
' "$READY" &
HOLDER=$!
trap 'kill $HOLDER 2>/dev/null; rm -f "$READY" "$JSON"' EXIT
JSON=$(mktemp /tmp/omni-bench-netstat.XXXXXX)
while [ ! -e "$READY" ]; do sleep 0.1; done

compare() {
    label=$1 peer=$2 ours=$3
    hyperfine -N --output=pipe --warmup 2 --runs 15 --export-json "$JSON" "$peer" "$ours" \
        >/dev/null 2>&1
    python3 - "$JSON" "$label" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
peer, ours = r[0]["mean"], r[1]["mean"]
print("%-22s net-tools %7.1f ms  ours %7.1f ms  ratio %.2f" % (sys.argv[2], peer * 1e3, ours * 1e3, ours / peer))
print("ratio %.2f goal 1.00 %s vs net-tools" % (r[1]["median"] / r[0]["median"], sys.argv[2].strip()))
PY
}

compare "netstat -an" "netstat -an" "$BIN/netstat -an"
compare "netstat -tn" "netstat -tn" "$BIN/netstat -tn"
compare "route -n (3000)" "route -n" "$BIN/route -n"
