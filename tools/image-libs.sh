#!/bin/sh
# Builds, once, the libraries an image links statically: musl (cross-built from Debian's
# source package, or taken from musl-dev for x86-64) and libbz2 against it, with one
# section per function so the link keeps only what is used (libbz2's compressor is not).
# Prints the prefix; it holds include/ and lib/ (crt*.o, libc.a, libbz2.a), and bzip2/
# with bzlib.h alone.
#   tools/image-libs.sh mips|x86_64 [cache dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
arch=$1
cache=${2:-/var/cache/omnibin}
musl_version=1.2.3
prefix=$cache/musl-$arch-$musl_version
case "$arch" in
mips) cc=mips-linux-gnu-gcc; ar=mips-linux-gnu-ar
  kernel="/usr/mips-linux-gnu/include/linux /usr/mips-linux-gnu/include/asm /usr/mips-linux-gnu/include/asm-generic" ;;
x86_64) cc=gcc; ar=ar
  kernel="/usr/include/linux /usr/include/x86_64-linux-gnu/asm /usr/include/asm-generic" ;;
*) echo "usage: $0 mips|x86_64 [cache dir]" >&2; exit 2 ;;
esac
[ -f "$prefix/lib/libbz2.a" ] && [ -f "$prefix/bzip2/bzlib.h" ] && { echo "$prefix"; exit 0; }

mkdir -p "$cache/src"
fetch() {  # source package, tarball glob
  ls "$cache/src/"$2 >/dev/null 2>&1 && return
  sh "$here/deb-src.sh"
  (cd "$cache/src" && apt-get source --download-only "$1" >/dev/null 2>&1)
}

work=$(mktemp -d "$cache/build-$arch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Paths and dates must not leak into the archives: two builds give the same bytes.
flags="-Os -ffunction-sections -fdata-sections -ffile-prefix-map=$work=."
if [ "$arch" = x86_64 ]; then
  mkdir -p "$work/p/lib"
  cp -r /usr/include/x86_64-linux-musl "$work/p/include"
  cp /usr/lib/x86_64-linux-musl/crt1.o /usr/lib/x86_64-linux-musl/crti.o \
     /usr/lib/x86_64-linux-musl/crtn.o /usr/lib/x86_64-linux-musl/libc.a "$work/p/lib/"
else
  fetch musl "musl_$musl_version.orig.tar.gz"
  tar xzf "$cache/src/musl_$musl_version.orig.tar.gz" -C "$work"
  (cd "$work/musl-$musl_version" &&
   ./configure --target=mips-linux-gnu CC=$cc --prefix="$work/p" --disable-shared \
     CFLAGS="-ffile-prefix-map=$work=." >"$work/configure.log" 2>&1 &&
   make -j "${JOBS:-6}" >"$work/make.log" 2>&1 && make install >>"$work/make.log" 2>&1) ||
    { tail -30 "$work/configure.log" "$work/make.log" >&2; exit 1; }
fi

# The kernel's interface headers (linux-libc-dev) serve every C library alike.
cp -r $kernel "$work/p/include/"

fetch bzip2 'bzip2_*.orig.tar.gz'
tar xzf "$(ls "$cache"/src/bzip2_*.orig.tar.gz | head -1)" -C "$work"
bz=$(echo "$work"/bzip2-*/)
for f in blocksort huffman crctable randtable compress decompress bzlib; do
  $cc $flags -nostdinc -isystem "$work/p/include" -isystem "$($cc -print-file-name=include)" \
    -D_FILE_OFFSET_BITS=64 -c "$bz/$f.c" -o "$work/$f.o"
done
$ar rcsD "$work/p/lib/libbz2.a" "$work"/*.o
cp "$bz/bzlib.h" "$work/p/include/"
# The header alone too, for a glibc build of the target that links this libbz2.
mkdir -p "$work/p/bzip2" && cp "$bz/bzlib.h" "$work/p/bzip2/"
rm -rf "$prefix"
mv "$work/p" "$prefix"
echo "$prefix"
