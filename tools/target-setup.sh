#!/bin/sh
# Prepares the big-endian target lane: cross-built musl and libbz2 and the binfmt_misc entry
# that lets the kernel run the target's programs through qemu-user. Idempotent.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)

# musl and libbz2 for the target, cross-built from Debian's source packages (no target
# packages exist), cached outside the clone.
sh "$top/tools/image-libs.sh" mips >/dev/null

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
