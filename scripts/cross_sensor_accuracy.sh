#!/usr/bin/env bash
# Accuracy of velkaro --cross-sensor --refine over band sets of another
# sensor: for each cube and band set, scripts/accuracy.py on the same scales
# and angles, clean and then with noise and another instrument's response;
# one line a run: cases recovered by the grid and the refined answers, and
# the median and 95th percentile of the refined residual.
#   scripts/cross_sensor_accuracy.sh [build] [cubes] [out-folder]
# Set JOBS (default 8), SCALES and ANGLES to change the runs.
set -euo pipefail

build=${1:-build}
cubes=${2:-samson synthetic512}
out=${3:-cross-sensor-accuracy}
jobs=${JOBS:-8}
scales=${SCALES:-0.6,0.8,1.25,1.6,2.2,3.0}
angles=${ANGLES:-0,30,45,90,137,180,251,315}
here=$(dirname "$0")
mkdir -p "$out"

printf '| cube | band set | condition | grid recovered | refined recovered | refined median px | refined 95th px | fallbacks |\n'
printf '|---|---|---|---:|---:|---:|---:|---:|\n'
for cube in $cubes; do
  for set in full contiguous broad12 broad4 colour3 last-third; do
    for condition in clean noisy; do
      extra=()
      [ "$condition" = noisy ] && extra=(--noise 2 --response)
      log="$out/$cube-$set-$condition.txt"
      /usr/bin/python3 "$here/accuracy.py" --build "$build" --cubes "$cube" --scales "$scales" --angles "$angles" \
        --band-set "$set" --jobs "$jobs" --velkaro-args "--cross-sensor --refine" "${extra[@]}" > "$log" 2>/dev/null
      /usr/bin/python3 - "$log" "$cube" "$set" "$condition" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
total = re.search(r"Summary, [^:]*: (\d+) cases, (\d+) recovered by the grid", text)
refined = re.search(r"\| refined \(align_ref\) \| (\d+) \| ([\d.]+|-) \| ([\d.]+|-) \|", text)
blocks = re.search(r"recovered by the refined answer: (\d+); fallbacks to the grid: (\d+)", text)
print("| %s | %s | %s | %s of %s | %s | %s | %s | %s |" % (
    sys.argv[2], sys.argv[3], sys.argv[4], total.group(2), total.group(1), blocks.group(1),
    refined.group(2) if refined else "-", refined.group(3) if refined else "-", blocks.group(2)))
PY
    done
  done
done
