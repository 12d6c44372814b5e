#!/bin/sh
# Runs every benchmark against the given build folder.
build=${1:-build}
for b in "$(dirname "$0")"/*.sh; do
  [ "$(basename "$b")" = run.sh ] && continue
  echo "== $(basename "$b" .sh)"
  sh "$b" "$build"
done
