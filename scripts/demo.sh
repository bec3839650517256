#!/usr/bin/env bash
# Makes a target from the bundled sample with a known scale and angle,
# registers it onto the sample with --refine, and prints the grid and the
# refined answers beside the truth, with a quick-look picture to judge them.
# Usage: scripts/demo.sh [build-dir]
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
echo "Registering the target onto the sample (velkaro --refine) ..."
"$build/velkaro/velkaro" --refine --quicklook quicklook.png "$root/data/samson.mat" target.mat | tee result.txt

# The value of `field` in the block that `block` opens ("Result:", "Refined:").
value() {
  awk -v block="$1" -v field="$2:" '
    /^[A-Za-z]+:$/ { inside = ($0 == block) }
    inside && $1 == field { print $2; exit }' result.txt
}

echo
printf '%-34s %10s %10s %8s %8s\n' "" "scale" "angle" "DY" "DX"
printf '%-34s %10s %10s %8s %8s\n' "truth (dristel)" "$scale" "$angle" "" ""
printf '%-34s %10s %10s %8s %8s\n' "grid answer (Result block)" \
  "$(value Result: Scal)" "$(value Result: Rot)" "$(value Result: DY)" "$(value Result: DX)"
printf '%-34s %10s %10s %8s %8s\n' "refined answer (Refined block)" \
  "$(value Refined: Scal)" "$(value Refined: Rot)" "$(value Refined: DY)" "$(value Refined: DX)"
echo
echo "The grid answer lies on the search grid (steps of 5.625 degrees and a scale ratio of about 1.068 here);"
echo "the refined one is continuous, and registered.mat holds the target resampled with it."
echo "Quick look (a checkerboard of the sample and the registered target, band 0): $work/quicklook.png"
echo "Outputs in $work:"
ls -l "$work"
