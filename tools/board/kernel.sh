#!/bin/sh
# Builds the board's kernel once per machine and prints the directory that holds it:
# vmlinux, config, release and modules/*.ko. The cache is keyed by the configuration
# fragment and the version of Debian's kernel source package, so a changed fragment or
# source builds anew and everything else reuses the last build.
#   tools/board/kernel.sh            (KERNEL_JOBS=N to choose the parallelism)
set -e
here=$(cd "$(dirname "$0")" && pwd)
fragment=$here/kernel.config
tarball=/usr/src/linux-source-6.1.tar.xz
cache_root=${OMNIBIN_CACHE:-/var/cache/omnibin}
jobs=${KERNEL_JOBS:-$(nproc)}

say() { echo "kernel: $*" >&2; }

[ -f "$tarball" ] || { say "missing $tarball (package linux-source-6.1)"; exit 1; }
version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
key=$( (cat "$fragment"; echo "linux-source-6.1 $version") | sha256sum | cut -c1-16)
out=$cache_root/kernel-$key
if [ -f "$out/vmlinux" ]; then echo "$out"; exit 0; fi

mkdir -p "$cache_root"
exec 9>"$cache_root/kernel-$key.lock"
flock 9
# Another run may have finished it while this one waited.
if [ -f "$out/vmlinux" ]; then echo "$out"; exit 0; fi

work=$cache_root/kernel-$key.build
rm -rf "$work" && mkdir -p "$work"
start=$(date +%s)
say "building the board kernel (once per machine) in $work with $jobs jobs"
say "unpacking linux-source-6.1 $version"
tar xJf "$tarball" -C "$work"
src=$work/linux-source-6.1
kmake() { make -C "$src" ARCH=mips CROSS_COMPILE=mips-linux-gnu- "$@"; }

# malta_defconfig, the fragment on top, then every module the fragment does not ask for
# switched off.
kmake -s malta_defconfig
"$src/scripts/kconfig/merge_config.sh" -m -O "$src" "$src/.config" "$fragment" >/dev/null
kmake -s olddefconfig
wanted=$(sed -n 's/^\(CONFIG_[A-Z0-9_]*\)=m$/\1/p' "$fragment")
for opt in $(sed -n 's/^\(CONFIG_[A-Z0-9_]*\)=m$/\1/p' "$src/.config"); do
  case " $(echo $wanted) " in
    *" $opt "*) ;;
    *) "$src/scripts/config" --file "$src/.config" --disable "${opt#CONFIG_}" ;;
  esac
done
kmake -s olddefconfig
missing=0
while read -r line; do
  case "$line" in
    CONFIG_*=*)
      grep -qxF "$line" "$src/.config" || { say "not taken: $line"; missing=1; } ;;
  esac
done <"$fragment"
[ $missing = 0 ] || { say "the fragment does not apply to this source"; exit 1; }

# Progress: one line per hundred objects compiled.
say "compiling (a line every 100 objects)"
kmake -j "$jobs" vmlinux modules 2>&1 | awk -v start="$start" '
  /^  (CC|AS|LD|AR)/ { n++; if (n % 100 == 0) { t = systime() - start;
      printf "kernel: %d objects, %dm%02ds\n", n, t / 60, t % 60 > "/dev/stderr" } next }
  /warning:|error:|Error/ { print > "/dev/stderr" }'
[ -f "$src/vmlinux" ] || { say "build failed"; exit 1; }

stage=$cache_root/kernel-$key.new
rm -rf "$stage" && mkdir -p "$stage/modules"
cp "$src/vmlinux" "$src/.config" "$stage/"
mv "$stage/.config" "$stage/config"
kmake -s kernelrelease >"$stage/release"
find "$src" -name '*.ko' | while read -r ko; do
  mips-linux-gnu-strip --strip-debug -o "$stage/modules/$(basename "$ko")" "$ko"
done
took=$(( $(date +%s) - start ))
echo "$took" >"$stage/build-seconds"
rm -rf "$out" && mv "$stage" "$out"
rm -rf "$work"
say "built $(cat "$out/release") in $((took / 60))m$((took % 60))s: $(ls "$out/modules" | tr '\n' ' ')"
echo "$out"
