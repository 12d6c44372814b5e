#!/bin/sh
# ps, top, free and kill on the board's own /proc.
. /test/board/lib.sh
output_has ps_shows_init '^ *1 root  *[0-9][0-9]* S  *init *$' ps
sleep 100 &
pid=$!
# The child carries the shell's name (and may still run) until it has executed sleep.
sleep 1
output_has ps_shows_sleep "^ *$pid root  *[0-9][0-9]* S  *sleep 100 \$" ps
output_has ps_own_state_running "^ *[0-9][0-9]* root  *[0-9][0-9]* R  *ps \$" ps
output_has top_header '^Mem: [0-9][0-9]*K used, [0-9][0-9]*K free' top -b -n 1
output_has top_lists_sleep "^ *$pid  *[0-9][0-9]* root  *S  .*sleep 100 \$" top -b -n 1
check kill_zero kill -0 "$pid"
kill -STOP "$pid"
sleep 1
output_has stopped_state "^ *$pid root  *[0-9][0-9]* T  *sleep 100 \$" ps
kill -CONT "$pid"
check kill_term kill "$pid"
wait "$pid"
same killed_by_term 143 $?
output_has kill_no_such_process "cannot kill pid 99999: No such process" kill 99999
same kill_l_mips_numbering USR1 "$(kill -l 16)"
names=$(kill -l | while read name; do printf '%s ' "$name"; done)
same kill_l_lists_mips_signals "HUP INT QUIT ILL TRAP ABRT EMT FPE KILL BUS SEGV SYS PIPE ALRM TERM USR1 USR2 CHLD PWR WINCH URG POLL STOP TSTP CONT TTIN TTOU VTALRM PROF XCPU XFSZ " "$names"
total=$(grep MemTotal /proc/meminfo | while read a b c; do echo $b; done)
output_has free_total_matches_meminfo "^ *Mem:  *$total " free
output_has free_swap_line '^ *Swap:  *0  *0  *0$' free
sleep 50 &
sleep 50 &
# Until a child has executed sleep it still carries the shell's name.
sleep 1
check killall_by_name killall sleep
sleep 1
output_lacks killall_ended_them 'sleep 50' ps
finish
