#!/bin/sh
# The board's start-up show, run once by init after rcS: the system at work on a real
# big-endian kernel. Without a console shell to leave the user at, it powers off.
echo
echo "=== $(cat /proc/version)"
echo "=== host $(hostname), process 1 is $(cat /proc/1/cmdline), $(ls /bin | grep -c .) commands in /bin"
echo "=== kernel modules: load dummy with two interfaces, veth and softdog"
insmod /lib/modules/dummy.ko numdummies=2
insmod /lib/modules/veth.ko
insmod /lib/modules/softdog.ko soft_margin=30
lsmod
echo "=== the watchdog, fed in the background"
watchdog -T 10 /dev/watchdog
ps | grep '[w]atchdog'
echo "=== a network on a dummy interface"
ifconfig dummy0 192.168.77.1 netmask 255.255.255.0 up
ifconfig dummy0 add 2001:db8::1/64
route add -net 10.1.0.0 netmask 255.255.0.0 gw 192.168.77.254
ifconfig dummy0
route -n
ping -c 2 192.168.77.1
ping6 -c 1 ::1
echo "=== filesystems"
mkdir -p /mnt/ram
mount -t tmpfs -o size=2m tmpfs /mnt/ram
echo "hello from the board" >/mnt/ram/greeting
cat /mnt/ram/greeting
df /mnt/ram /tmp
du -k /bin/omnibin
echo "=== processes and memory"
free
ps | grep -v '\['
echo "=== the kernel log, last words"
dmesg | grep -e softdog -e dummy
if [ -z "$DEMO_SHELL" ]; then
  echo "=== all done: powering off"
  kill $(ps | grep '[w]atchdog -T' | while read pid rest; do echo $pid; done)
  poweroff
else
  echo "=== the console is yours (leave qemu with Ctrl-A X, or type poweroff)"
fi
