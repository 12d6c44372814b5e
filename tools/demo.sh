#!/bin/sh
# Shows the built system: the applet listing of the executable.
set -e
build=${1:-build}
"$build/bin/omnibin"
