echo a  b	c
a && b || c; d &
if a; then b; else c; fi; while d; do e; done
for i in 1 2; do x; done; case $i in a|b) y;; esac
f() { a; }; (b) >f; ! c
echo "a $x" ${y:-z} ${#v} $(d) 'q' 2>&1 <&- <<E
body
E
