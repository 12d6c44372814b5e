#!/bin/sh
# dmesg on the kernel's own ring buffer.
. /test/board/lib.sh
echo "<6>board marker one" >/dev/kmsg
output_has reads_the_ring 'board marker one' dmesg
output_has shows_the_boot 'Linux version 6\.1' dmesg
output_has small_size_still_reads 'board marker one' dmesg -s 100
dmesg -c >/tmp/cleared
output_has clear_prints_first 'board marker one' cat /tmp/cleared
output_lacks clear_empties_ring 'board marker one' dmesg
old=$(cut -f1 /proc/sys/kernel/printk)
check set_console_level dmesg -n 2
same console_level_set 2 "$(cut -f1 /proc/sys/kernel/printk)"
dmesg -n "$old"
output_has bad_level_number "invalid number 'x'" dmesg -n x
finish
