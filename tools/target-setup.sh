#!/bin/sh
# Prepares the big-endian target lane: a cross-built libbz2 and the binfmt_misc entry
# that lets the kernel run the target's programs through qemu-user. Idempotent.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$top/build-mips-deps}
mkdir -p "$deps"

# libbz2 for the target, built from Debian's source package (no target package exists).
if [ ! -f "$deps/lib/libbz2.a" ]; then
  if [ ! -f /etc/apt/sources.list.d/omnibin-src.sources ]; then
    cat > /etc/apt/sources.list.d/omnibin-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
  fi
  rm -rf "$deps/src" && mkdir -p "$deps/src" "$deps/lib" "$deps/include"
  (cd "$deps/src" && apt-get source --download-only bzip2 >/dev/null 2>&1 &&
   tar xzf bzip2_*.orig.tar.gz)
  src=$(echo "$deps"/src/bzip2-*/)
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    mips-linux-gnu-gcc -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$deps/src/$f.o"
  done
  mips-linux-gnu-ar rcs "$deps/lib/libbz2.a" "$deps"/src/*.o
  cp "$src/bzlib.h" "$deps/include/"
fi

# binfmt_misc: the F flag opens the interpreter now, so it also works in namespaces.
bm=/proc/sys/fs/binfmt_misc
[ -e $bm/register ] || mount -t binfmt_misc binfmt_misc $bm
if [ ! -e $bm/qemu-mips ]; then
  if [ -f /usr/lib/binfmt.d/qemu-mips.conf ]; then
    cat /usr/lib/binfmt.d/qemu-mips.conf > $bm/register
  else
    update-binfmts --enable qemu-mips
  fi
fi
