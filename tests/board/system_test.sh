#!/bin/sh
# The board's clock, host name and small kernel facts.
. /test/board/lib.sh
check set_clock date -s '2031-05-06 07:08:09'
output_has clock_moved '^2031-05-06 07:08' date '+%Y-%m-%d %H:%M'
check set_clock_back date -s '2026-01-01 00:00:00'
output_has bad_date_refused "date: invalid date" date -s 'not a date'

check set_hostname hostname gateway1
same hostname_read gateway1 "$(hostname)"
same kernel_has_hostname gateway1 "$(cat /proc/sys/kernel/hostname)"
printf '# comment\n  box1\n' >/tmp/hostname.file
check hostname_from_file hostname -F /tmp/hostname.file
same hostname_file_applied box1 "$(hostname)"
echo "127.0.1.2 box1.example.net box1" >>/etc/hosts
same hostname_full box1.example.net "$(hostname -f)"
same dnsdomainname example.net "$(dnsdomainname)"
hostname omnibin

output_has init_refuses_non_pid1 'Usage: init' init
same big_endian_board "$(printf '\001\002' | hexdump -e '1/2 "%04x"')" "0102"
output_has signal_number_mips '^144$' sh -c 'sh -c "kill -USR1 \$\$"; echo $?'
mknod /tmp/topminor c 4095 1048575
output_has mknod_top_minor '4095, 1048575' ls -l /tmp/topminor
finish
