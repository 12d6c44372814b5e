echo a$x ${y:-def} "${z:=set}" ${#z} ${z#s} ${z%%t} ${z##*e} $((1+2*3)) $((z2=4, z2<<2)) ~ ~root/x *.md "q $z" 'lit $z' a\ b
IFS=:; v=a:b:c; echo $v ${v:+alt} ${u-unset} $1 $# $@ "$*" $? $$
