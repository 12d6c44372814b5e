#!/bin/sh
# insmod, rmmod and lsmod with the kernel's own modules, with and without parameters.
. /test/board/lib.sh
mods=/lib/modules

output_lacks lsmod_empty_at_start '^dummy ' lsmod
check insmod_with_parameter insmod $mods/dummy.ko numdummies=3
output_has lsmod_lists_loaded_module '^dummy [0-9][0-9]* 0 - Live' lsmod
output_has parameter_reached_module '^dummy2' cat /proc/net/dev
output_lacks parameter_limits_count '^ *dummy3:' cat /proc/net/dev
output_has insmod_twice_is_refused "can't insert '$mods/dummy.ko': File exists" insmod $mods/dummy.ko
check rmmod_by_file_name rmmod $mods/dummy.ko
output_lacks rmmod_removed_module '^dummy ' lsmod

# The kernel loads a module despite a parameter it does not know, and says so.
check unknown_parameter_loads insmod $mods/veth.ko nosuchparameter=1
output_has unknown_parameter_logged "unknown parameter 'nosuchparameter' ignored" dmesg
rmmod veth
output_has bad_parameter_value_refused "can't insert '$mods/dummy.ko': Invalid argument" \
  insmod $mods/dummy.ko numdummies=many
output_has not_a_module_refused "can't insert '/bin/omnibin': invalid module format" insmod /bin/omnibin
output_has missing_file_refused "can't insert '/nonexistent.ko': No such file or directory" insmod /nonexistent.ko
insmod /nonexistent.ko 2>/dev/null
# The negated error number, as the process sees it.
same missing_file_status_is_negated_errno 254 $?

check insmod_two_modules sh -c "insmod $mods/veth.ko && insmod $mods/dummy.ko"
output_has lsmod_lists_both '^veth ' lsmod
rmmod nosuch_module veth >/tmp/rmmod.out 2>&1
status=$?
same rmmod_stops_at_first_failure "1 yes" "$status $(lsmod | grep -q '^veth ' && echo yes)"
output_has rmmod_failure_names_module "can't unload 'nosuch_module'" cat /tmp/rmmod.out
check rmmod_two rmmod veth dummy

# A module in use cannot go without -w or -f: the loop driver holds an attached image.
insmod $mods/loop.ko max_loop=2
output_has loop_parameter_gives_devices 'loop1$' ls /sys/block
mkdir -p /mnt/img
mount -t ext2 -o ro /test/ext2.img /mnt/img
output_has busy_module_refused "can't unload 'loop': Resource temporarily unavailable" rmmod loop
check umount_d_releases_loop sh -c 'umount -d /mnt/img && test ! -e /sys/block/loop0/loop/backing_file'
check unused_module_goes rmmod loop
finish
