#!/bin/sh
# Runs every benchmark against the given build folder.
build=${1:-build}
for b in "$(dirname "$0")"/*.sh; do
  case $(basename "$b") in run.sh|text_compare.sh) continue ;; esac
  echo "== $(basename "$b" .sh)"
  sh "$b" "$build"
done
