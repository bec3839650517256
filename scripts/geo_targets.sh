#!/bin/bash
# The --geo and floating-point targets measured on scenes made here (scripts/geo_targets.py): overlaps of 70 %
# and 40 % on one grid, in the neighbouring UTM zone and at twice the pixel size; two dates cut differently;
# the times; the float32 / uint16 grid of dristel's transforms. Four cores (taskset -c 0-3).
#   scripts/geo_targets.sh [BUILD] [OLD_VELKARO]
# BUILD (build/ by default) holds the programs; OLD_VELKARO, a velkaro whose --geo output is made in two
# interpolations, adds their comparison with one resampling on a known shift.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/scripts/geo_targets.py" "$build/velkaro/velkaro" "$build/dristel/dristel" "$work" ${2:+"$2"}
