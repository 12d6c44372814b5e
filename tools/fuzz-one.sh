#!/bin/sh
# Runs one fuzz harness of build-fuzz for a given time with its seeds; prints one verdict
# line (and the log's end on failure), and exits non-zero when the harness found a fault.
#   tools/fuzz-one.sh SECONDS build-fuzz/fuzz/NAME_fuzz
seconds=$1 f=$2
name=$(basename "$f")
corpus=build-fuzz/corpus/$name
mkdir -p "$corpus"
seeds=fuzz/corpus/${name%_fuzz}
[ -d "$seeds" ] || seeds=
if "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 -close_fd_mask=3 -print_final_stats=0 \
     -artifact_prefix=build-fuzz/ "$corpus" $seeds >build-fuzz/$name.log 2>&1; then
  echo "fuzz $name: ok ($seconds s)"
else
  echo "fuzz $name: FAILED"; tail -40 build-fuzz/$name.log
  exit 1
fi
