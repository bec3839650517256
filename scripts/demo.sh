#!/usr/bin/env bash
# Makes a target from the bundled sample with a known scale and angle, and
# registers it onto the sample. Usage: scripts/demo.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
scale=1.25
angle=30
work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-demo-XXXXXX")

cd "$work"
echo "Sample: $root/data/samson.mat (95 x 95 pixels, 156 bands)"
echo "Making a target: magnified by $scale and turned by $angle degrees ..."
"$build/dristel/dristel" "$root/data/samson.mat" "$scale" "$angle"
mv dristel_out.mat target.mat
echo "Registering the target onto the sample ..."
"$build/velkaro/velkaro" "$root/data/samson.mat" target.mat
echo "Expected: Scal about $scale and Rot about $angle (within one step of the search grid)."
echo "Outputs in $work:"
ls -l "$work"
