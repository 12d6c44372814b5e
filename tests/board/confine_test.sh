#!/bin/sh
# The confined applets on the board's own kernel: each is held mid-job (by a slow peer on
# loopback, or a FIFO for tar) while /proc/PID/status shows its profile in force, then let
# go, and what it did under confinement is checked.
. /test/board/lib.sh
TAR_ROOT_CAPS=000000000800001b  # chown, dac_override, fowner, fsetid, mknod
NO_CAPS=0000000000000000
# How long a wait may last, one word a second (the shell here has no arithmetic).
WAIT_STEPS='1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20'

# confinement PID: the status fields that show a confinement, on one line.
confinement() {
  set -- $(grep -e '^CapPrm:' -e '^CapEff:' -e '^CapBnd:' -e '^NoNewPrivs:' -e '^Seccomp:' \
    "/proc/$1/status" 2>/dev/null)
  echo "$*"
}

# held_in_profile NAME PID CAPS: the filter is the last step of confining, so once it
# shows (or the process is gone) the status tells the whole profile.
held_in_profile() {
  for second in $WAIT_STEPS; do
    got=$(confinement "$2")
    case $got in *"Seccomp: 2"* | "") break ;; esac
    sleep 1
  done
  same "$1_profile_in_force" "CapPrm: $3 CapEff: $3 CapBnd: $3 NoNewPrivs: 1 Seccomp: 2" "$got"
}

# wait_for FILE: the peer writes what it received once its exchange is over.
wait_for() {
  for second in $WAIT_STEPS; do
    [ -e "$1" ] && break
    sleep 1
  done
}

# wget: the peer holds the reply until its gate opens.
printf 'HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nslow!\n' >http.reply
port=$(peer tcp http.reply wget.gate wget.saved)
wget -q "http://127.0.0.1:$port/held.txt" >wget.out 2>&1 &
pid=$!
held_in_profile wget "$pid" "$NO_CAPS"
: >wget.gate
wait "$pid"
same wget_finishes_confined 0 "$?"
# The output file is created by the helper started before confining.
same wget_output_written 'slow!' "$(cat held.txt 2>&1)"
wait_for wget.saved
output_has wget_request_sent '^GET /held\.txt HTTP/1\.[01]' cat wget.saved

# tftp: the peer answers the read request with one short block once its gate opens.
echo slow >tftp.reply
port=$(peer udp tftp.reply tftp.gate tftp.saved)
tftp -g -r held.bin 127.0.0.1 "$port" >tftp.out 2>&1 &
pid=$!
held_in_profile tftp "$pid" "$NO_CAPS"
: >tftp.gate
wait "$pid"
same tftp_finishes_confined 0 "$?"
same tftp_output_written slow "$(cat held.bin 2>&1)"
wait_for tftp.saved
same tftp_exchange 'RRQ held.bin octet ACK 1' "$(echo $(cat tftp.saved))"

# nc: its input ends at once; the peer's answer waits for the gate.
echo ping >nc.input
echo pong >nc.reply
port=$(peer tcp nc.reply nc.gate nc.saved)
nc 127.0.0.1 "$port" <nc.input >nc.out 2>&1 &
pid=$!
held_in_profile nc "$pid" "$NO_CAPS"
: >nc.gate
wait "$pid"
same nc_finishes_confined 0 "$?"
same nc_relays_reply pong "$(cat nc.out)"
wait_for nc.saved
same nc_relays_input ping "$(cat nc.saved)"

# ping and ping6: four requests a second apart leave time to look.
ping -c 4 127.0.0.1 >ping.out 2>&1 &
pid=$!
held_in_profile ping "$pid" "$NO_CAPS"
wait "$pid"
same ping_finishes_confined 0 "$?"
output_has ping_replies_confined '^4 packets transmitted, 4 packets received' cat ping.out
ping6 -c 4 ::1 >ping6.out 2>&1 &
pid=$!
held_in_profile ping6 "$pid" "$NO_CAPS"
wait "$pid"
same ping6_finishes_confined 0 "$?"
output_has ping6_replies_confined '^4 packets transmitted, 4 packets received' cat ping6.out

# tar -x as root: the archive comes through a FIFO, its first two blocks before the
# status is read and the rest after.
mknod tar.fifo p
mkdir root
tar -x -f tar.fifo -C root >tar.out 2>&1 &
pid=$!
exec 4>tar.fifo
dd if=/test/confine.tar bs=512 count=2 >&4 2>/dev/null
held_in_profile tar_extract "$pid" "$TAR_ROOT_CAPS"
dd if=/test/confine.tar bs=512 skip=2 >&4 2>/dev/null
exec 4>&-
wait "$pid"
same tar_finishes_confined 0 "$?"
same tar_reports_nothing '' "$(cat tar.out)"
# Owners, the set-group-id mode and the hard link count need the capabilities kept.
output_has tar_sets_owner_and_mode '^-rwxr-sr-x  *2 1234  *5678 ' ls -ln root/d/owned
same tar_sets_time 1000000000 "$(date -r root/d/owned +%s)"
output_has tar_makes_device_node '^crw-rw-rw- .* 1, *3 ' ls -l root/d/null
output_has tar_makes_symlink 'root/d/link -> owned$' ls -l root/d/link
output_has tar_keeps_read_only_mode '^dr-xr-xr-x ' ls -ld root/ro
same tar_writes_into_read_only_directory in "$(cat root/ro/inside)"

# tar -t keeps no capability.
tar -t -f tar.fifo >tar-list.out 2>&1 &
pid=$!
exec 4>tar.fifo
dd if=/test/confine.tar bs=512 count=2 >&4 2>/dev/null
held_in_profile tar_list "$pid" "$NO_CAPS"
dd if=/test/confine.tar bs=512 skip=2 >&4 2>/dev/null
exec 4>&-
wait "$pid"
same tar_lists_confined 0 "$?"
same tar_lists_every_member 'd/ d/owned d/link d/hard d/null ro/ ro/inside' "$(echo $(cat tar-list.out))"
finish
