#!/bin/sh
# Runs every lane, prints one summary, fails when any lane failed.
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
fuzz_seconds=${FUZZ_SMOKE_SECONDS:-15}
summary=""
failed=0
# The source archives of the real-world lane are also what the tar tests extract, in
# every lane: fetch them (once per machine) before any lane runs.
sh tools/realworld.sh --fetch || echo "check-all: the real-world sources could not be fetched" >&2
for lane in native sanitize target image board realworld fuzz; do
  start=$(date +%s)
  echo "=== lane $lane"
  if [ "$lane" = fuzz ]; then sh tools/lanes.sh fuzz "$fuzz_seconds"; else sh tools/lanes.sh "$lane"; fi
  rc=$?
  took=$(( $(date +%s) - start ))
  if [ $rc -eq 0 ]; then verdict=passed; else verdict=FAILED; failed=1; fi
  summary="$summary$(printf '%-9s %-7s %5ss' "$lane" "$verdict" "$took")\n"
done
echo "=== summary"
printf "$summary"
exit $failed
