#!/bin/sh
# ping and ping6 with raw sockets on the board, as root and as an ordinary user through
# the set-user-id executable.
. /test/board/lib.sh
output_has ping_replies '^2 packets transmitted, 2 packets received, 0% packet loss' ping -c 2 127.0.0.1
output_has ping_reply_line '^64 bytes from 127\.0\.0\.1: seq=0 ttl=64 time=' ping -c 1 127.0.0.1
output_has ping_size '^108 bytes from 127\.0\.0\.1: seq=0' ping -c 1 -s 100 127.0.0.1
# -I sets the source (and the multicast interface, which qemu-user refuses).
output_has source_address_header '^PING 127\.0\.0\.1 (127\.0\.0\.1) from 127\.0\.0\.1' ping -c 1 -I 127.0.0.1 127.0.0.1
output_has source_address_reply '^1 packets transmitted, 1 packets received' ping -c 1 -I 127.0.0.1 127.0.0.1
output_has ping6_replies '^1 packets transmitted, 1 packets received' ping6 -c 1 ::1
# The hop limit arrives as ancillary data, in the board's byte order.
output_has ping6_hop_limit '^64 bytes from ::1: seq=0 ttl=64 time=' ping6 -c 1 ::1
insmod /lib/modules/dummy.ko
ifconfig dummy0 10.9.9.1 netmask 255.255.255.0 up
output_has silent_host_is_lost '^1 packets transmitted, 0 packets received, 100% packet loss' ping -c 1 -W 1 10.9.9.2
ifconfig dummy0 down
rmmod dummy
output_has no_route_reported 'ping: sendto: Network is unreachable' ping -c 1 10.255.255.1
output_has user_ping '^1 packets transmitted, 1 packets received' runas 1000 1000 ping -c 1 127.0.0.1
output_has user_ping6 '^1 packets transmitted, 1 packets received' runas 1000 1000 ping6 -c 1 ::1
# Other applets drop the set-user-id privileges: the user cannot write root's files.
output_has user_cannot_write_root_dir "Permission denied" runas 1000 1000 mkdir /root/x
output_has user_applet_runs_as_user 'Uid:	1000	1000	1000	1000' runas 1000 1000 cat /proc/self/status
finish
