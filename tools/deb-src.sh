#!/bin/sh
# Adds Debian's source archive to apt's lists, once, so that `apt-get source` can fetch
# the packages the build and the lanes are made from (musl, bzip2, real-world scripts).
[ -f /etc/apt/sources.list.d/omnibin-src.sources ] && exit 0
cat > /etc/apt/sources.list.d/omnibin-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt-get update -qq
