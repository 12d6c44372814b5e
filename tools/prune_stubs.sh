#!/bin/sh
# Drops the not-built stub of every applet whose entry now exists in a subsystem folder.
cd "$(dirname "$0")/.."
for entry in $(sed -n 's/^NOT_BUILT(\(.*\))$/\1/p' core/not_built.cpp); do
  if grep -qs "^int $entry(int" shell/*.cpp init/*.cpp fileutils/*.cpp textutils/*.cpp \
       net/*.cpp procps/*.cpp archive/*.cpp; then
    sed -i "/^NOT_BUILT($entry)\$/d" core/not_built.cpp
  fi
done
grep -c '^NOT_BUILT(' core/not_built.cpp
