#!/bin/sh
# ifconfig, route and netstat on real interfaces: the kernel's ioctls and /proc/net in
# the board's own byte order.
. /test/board/lib.sh
insmod /lib/modules/dummy.ko numdummies=1
output_has loopback_address 'inet addr:127\.0\.0\.1  Mask:255\.0\.0\.0' ifconfig lo
output_has loopback_flags 'UP LOOPBACK RUNNING  MTU:65536' ifconfig lo
check configure_dummy ifconfig dummy0 10.9.8.7 netmask 255.255.255.0 up
output_has dummy_address 'inet addr:10\.9\.8\.7  Bcast:10\.9\.8\.255  Mask:255\.255\.255\.0' ifconfig dummy0
check set_mtu_and_queue ifconfig dummy0 mtu 1400 txqueuelen 77
output_has mtu_set 'MTU:1400' ifconfig dummy0
output_has queue_length_set 'txqueuelen:77' ifconfig dummy0
same mtu_in_sysfs 1400 "$(cat /sys/class/net/dummy0/mtu)"
check set_hw_address ifconfig dummy0 hw ether 02:00:00:aa:bb:cc
output_has hw_address_shown 'HWaddr 02:00:00:AA:BB:CC' ifconfig dummy0
check add_ipv6_address ifconfig dummy0 add 2001:db8::7/64
output_has ipv6_in_kernel '^20010db8000000000000000000000007 .* 40 ' cat /proc/net/if_inet6
output_has ipv6_shown 'inet6 addr: 2001:db8::7/64 Scope:Global' ifconfig dummy0
check del_ipv6_address ifconfig dummy0 del 2001:db8::7/64
output_lacks ipv6_removed '^20010db8000000000000000000000007' cat /proc/net/if_inet6
output_has listed_by_a '^dummy0 ' ifconfig -a

check add_net_route route add -net 10.20.0.0 netmask 255.255.0.0 gw 10.9.8.1
output_has route_shown '^10\.20\.0\.0  *10\.9\.8\.1  *255\.255\.0\.0  *UG  *0  *0  *0 dummy0$' route -n
# /proc/net/route holds the addresses in the kernel's order: big-endian here.
output_has proc_route_board_order '^dummy0	0A140000	0A090801	0003' cat /proc/net/route
check add_host_route route add -host 10.30.0.1 dev dummy0
output_has host_route_shown '^10\.30\.0\.1  *0\.0\.0\.0  *255\.255\.255\.255  *UH ' route -n
output_has netstat_r_same '^10\.20\.0\.0  *10\.9\.8\.1  *255\.255\.0\.0  *UG  *0 0  *0 dummy0$' netstat -rn
check del_net_route route del -net 10.20.0.0 netmask 255.255.0.0 gw 10.9.8.1
output_lacks route_gone '^10\.20\.0\.0 ' route -n
check default_route route add default gw 10.9.8.1
output_has default_shown '^0\.0\.0\.0  *10\.9\.8\.1  *0\.0\.0\.0  *UG ' route -n
route del default
output_has ipv6_routes '^::1/128  *::  *U ' route -A inet6 -n

# netstat reads the kernel's socket tables, in the board's byte order: a connection
# to a silent address on the dummy network waits in SYN_SENT, a tftp request keeps its
# UDP socket, a ping6 in flight holds a raw socket.
wget -q -O /dev/null http://10.9.8.2:8080/ >/dev/null 2>&1 &
wgetpid=$!
tftp -g -r nothing 10.9.8.2 >/dev/null 2>&1 &
tftppid=$!
sleep 1
output_has tcp_syn_sent '^tcp  *0  *1 10\.9\.8\.7:[0-9][0-9]*  *10\.9\.8\.2:8080  *SYN_SENT *$' netstat -ant
output_has tcp_numeric_only_with_n '^tcp  *0  *1 10\.9\.8\.7:[0-9][0-9]*  *10\.9\.8\.2:8080 ' netstat -tn
output_has udp_socket '^udp  *0  *0 0\.0\.0\.0:[0-9][0-9]*  *0\.0\.0\.0:\*' netstat -anu
kill $wgetpid $tftppid 2>/dev/null
wait $wgetpid $tftppid 2>/dev/null
# netstat reads the kernel's socket tables: a ping6 in flight holds a raw socket.
ping6 -c 3 ::1 >/dev/null &
sleep 1
# IPv6 rows carry the same protocol names; a raw row's state is its number (replies
# may wait in its receive queue).
output_has raw6_socket '^raw  *[0-9][0-9]*  *0 :::58  *:::\*  *7 *$' netstat -anw
output_has unix_sockets '^Proto RefCnt' netstat -x
wait
check down_interface ifconfig dummy0 down
output_lacks down_flags 'UP ' ifconfig dummy0
rmmod dummy
finish
