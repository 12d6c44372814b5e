x=$((1+2*3)) y=`echo a` z=${a#b}${c%%d}${e:=f}
cat <<-"EOF" >>out 3<>f
	q $x
	EOF
until false; do break; done | { read a; } ; case "$1" in (x*) ;; *) :;; esac
