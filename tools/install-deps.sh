#!/bin/sh
# Installs, with apt-get, every package listed in tools/deps/*.txt that is missing.
# Safe to run again: it does nothing when all are present.
set -e
cd "$(dirname "$0")/deps"
want=$(cat ./*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sort -u | grep -v '^$' || true)
missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: missing packages:$missing (run as root to install them)" >&2
  exit 0
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || true
apt-get install -y -qq --no-install-recommends $missing
