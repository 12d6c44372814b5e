#!/bin/sh
# Boots the built system: a statically linked omnibin as process 1 of fresh PID, mount
# and UTS namespaces, in a small root of its own. Its table runs a start-up script in
# our shell, looks around, and asks for a reboot, which in a namespace ends only the
# namespace.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
static=$top/build-image

if [ "$(id -u)" != 0 ]; then
  echo "demo: needs root for the namespaces" >&2
  exit 1
fi

# The image build, static on musl, needs nothing else inside the root.
sh "$top/tools/image-libs.sh" x86_64 >/dev/null
cmake --no-warn-unused-cli -S "$top" -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/x86_64-musl.cmake" >/dev/null
if ! cmake --build "$static" -j "$(nproc)" >"$static/build.log" 2>&1; then
  cat "$static/build.log" >&2
  exit 1
fi

root=$(mktemp -d /tmp/omnibin-demo.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/sbin" "$root/etc" "$root/proc" "$root/tmp" "$root/dev"
cp "$static/omnibin" "$root/omnibin"
python3 "$top/tools/make_links.py" "$static/generated/core/applets.def" "$root/bin"
ln -s ../omnibin "$root/sbin/init"
echo "root:x:0:0:root:/:/bin/sh" >"$root/etc/passwd"
echo omnibin-demo >"$root/etc/hostname"
mkdir -p "$root/etc/init.d"
cat >"$root/etc/init.d/rcS" <<'EOF'
#!/bin/sh
# The demo's start-up script, run by our own shell.
echo "rcS: starting the system"
mount -t tmpfs -o size=1m tmpfs /tmp
hostname -F /etc/hostname
set -- /bin/*
echo "rcS: host $(hostname), $# commands in /bin, kernel $(cut -d ' ' -f 3 /proc/version)"
for word in network gateway ready; do
  case $word in
    net*) echo "rcS: $word: lo is $(ifconfig lo >/dev/null 2>&1 && echo present || echo absent)" ;;
    *) echo "rcS: $word" ;;
  esac
done
echo hello >/tmp/greeting && echo "rcS: tmpfs works: $(cat /tmp/greeting)"
df /tmp
EOF
chmod 755 "$root/etc/init.d/rcS"
cat >"$root/etc/inittab" <<'EOF'
# The demo system: a start-up script in our shell, a look around, then a reboot.
::sysinit:/bin/omnibin
::sysinit:/etc/init.d/rcS
::wait:/bin/free
::once:/bin/reboot -d 2
::ctrlaltdel:/bin/reboot
::shutdown:/bin/ps
::shutdown:/bin/umount -a -r
EOF

echo "demo: booting $root/sbin/init as process 1"
status=0
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin timeout 30 unshare --pid --fork --kill-child --mount --uts \
  --propagation private -- sh -c 'hostname omnibin-demo; mount -t proc proc "$1/proc" &&
  mount -t tmpfs -o size=64k,mode=755 dev "$1/dev" && mknod -m 666 "$1/dev/null" c 1 3 &&
  mknod -m 666 "$1/dev/zero" c 1 5 &&
  exec chroot "$1" /sbin/init' sh "$root" </dev/null || status=$?
# The kernel ends a namespace's process 1 that asks for a restart as if by SIGHUP.
if [ "$status" = 129 ]; then
  echo "demo: the system rebooted, which ended its namespace"
else
  echo "demo: init ended with status $status" >&2
  exit 1
fi
