#!/bin/sh
# watchdog on the kernel's software watchdog. With soft_noboot=1 an expiry only logs
# "Triggered", so the test can see whether the device was fed and how it was closed.
. /test/board/lib.sh
check load_softdog insmod /lib/modules/softdog.ko soft_noboot=1 soft_margin=60
dmesg -c >/dev/null

# -T programs the margin, -t feeds well within it.
check starts_in_background watchdog -T 2 -t 300ms /dev/watchdog
sleep 4
output_lacks fed_device_does_not_expire 'Triggered' dmesg
pid=$(ps | grep '[w]atchdog -T' | while read p rest; do echo $p; done)
[ -n "$pid" ] && pass runs_detached || fail runs_detached "$(ps)"
# SIGTERM writes the magic "V": the device is disarmed and never expires.
kill "$pid"
sleep 4
output_lacks magic_close_disarms 'Triggered' dmesg
output_lacks no_unexpected_close 'did not stop' dmesg

# Killed outright it cannot close: the kernel reports the unexpected close and expires.
watchdog -F -T 2 -t 500ms /dev/watchdog &
pid=$!
sleep 1
kill -9 "$pid"
wait "$pid" 2>/dev/null
sleep 4
output_has killed_feeder_expires 'Triggered' dmesg
output_has kernel_saw_unexpected_close 'watchdog0: watchdog did not stop!' dmesg

# -T 1500ms reaches the device as whole seconds: it fires within 3 seconds, long before
# the module's own 60.
dmesg -c >/dev/null
watchdog -F -T 1500ms -t 10 /dev/watchdog &
pid=$!
sleep 3
kill -9 "$pid"
wait "$pid" 2>/dev/null
output_has short_reset_interval_reaches_device 'Triggered' dmesg
# A device left running keeps its module; a magic close lets it go.
output_has running_device_pins_module "can't unload 'softdog'" rmmod softdog
watchdog -F -T 10 /dev/watchdog &
sleep 1
kill $!
wait
check unload_softdog rmmod softdog
finish
