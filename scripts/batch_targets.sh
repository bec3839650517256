#!/bin/bash
# The batch targets, measured side by side in one run:
#  1. throughput: PAIRS generated pairs (default 64 of 128 x 128 x 32) run one
#     after another with velkaro's default settings, then through
#     scripts/register_pairs on all cores; every pair's Result block must be
#     the one of its lone run;
#  2. isolation: 16 of those pairs run at once, each with a work directory of
#     its own, three times; every run must print its lone run's Result block
#     and leave in its work directory and folder exactly its lone run's files.
#
#   scripts/batch_targets.sh [pairs [side [bands]]]      (REPEAT=3: rounds of the throughput runs)
#
# BUILD names the build of velkaro and dristel (default build/), MAKE_CUBE the
# scene generator (default build-bench/bench/make_cube). As root, the whole
# measurement runs with a private /tmp, so that other runs on the machine do
# not hold the lock of the one-after-another runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-64}
side=${2:-128}
bands=${3:-32}
build=$(cd "${BUILD:-$root/build}" && pwd)
make_cube=${MAKE_CUBE:-$root/build-bench/bench/make_cube}
velkaro=$build/velkaro/velkaro
dristel=$build/dristel/dristel

if [ "$(id -u)" -eq 0 ] && [ -z "${BATCH_TARGETS_PRIVATE:-}" ]; then
  exec unshare -m sh -c 'mount -t tmpfs tmpfs /tmp && BATCH_TARGETS_PRIVATE=1 exec bash "$0" "$@"' "$0" "$@"
fi

fail() {
  echo "batch_targets: $*" >&2
  exit 1
}
[ -x "$make_cube" ] || fail "no make_cube at $make_cube (cmake --build build-bench --target make_cube)"

work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Distinct scenes: the generated reference shifted circularly by a few pixels
# per pair, and dristel's target of each, turned by a different angle and
# shrunk so that it fits inside the reference.
"$make_cube" "$side" "$bands" scene.mat
/usr/bin/python3 - "$count" << 'EOF'
import math, sys
import numpy as np, scipy.io
count = int(sys.argv[1])
scene = next(v for k, v in scipy.io.loadmat("scene.mat").items() if not k.startswith("__"))
with open("pairs.csv", "w") as csv, open("targets.txt", "w") as targets:
    csv.write("name,reference,target\n")
    for i in range(count):
        name = "p%02d" % i
        scipy.io.savemat(name + "-ref.mat", {"cube": np.roll(scene, (3 * i, 5 * i), axis=(0, 1))})
        angle = (37 * i) % 360
        turn = math.radians(angle)
        scale = 0.9 / (abs(math.cos(turn)) + abs(math.sin(turn)))
        targets.write("%s %.3f %d\n" % (name, scale, angle))
        csv.write("%s,%s-ref.mat,%s-tgt.mat\n" % (name, name, name))
EOF
while read -r name scale angle; do
  "$dristel" "$name-ref.mat" "$scale" "$angle"
  mv dristel_out.mat "$name-tgt.mat"
done < targets.txt
names=$(cut -d' ' -f1 targets.txt)
cores=$(getconf _NPROCESSORS_ONLN)

seconds_since() {
  /usr/bin/python3 -c "import sys, time; print('%.2f' % (time.time() - float(sys.argv[1])))" "$1"
}

# 1. One after another, default settings, then the batch, REPEAT times in
# turn (default 3); the fastest of each counts, as the machine may be shared.
fastest() {
  /usr/bin/python3 -c "import sys; print(min(sys.argv[1:], key=float))" "$@"
}
lone_times=()
batch_times=()
for repeat in $(seq "${REPEAT:-3}"); do
  rm -rf lone batch
  mkdir lone
  start=$(date +%s.%N)
  for name in $names; do
    mkdir "lone/$name"
    (cd "lone/$name" && "$velkaro" "$work/$name-ref.mat" "$work/$name-tgt.mat" > result.txt)
  done
  lone_times+=("$(seconds_since "$start")")
  start=$(date +%s.%N)
  VELKARO=$velkaro /usr/bin/python3 "$root/scripts/register_pairs" pairs.csv batch 2> batch.log ||
    fail "register_pairs failed: $(cat batch.log)"
  batch_times+=("$(seconds_since "$start")")
  for name in $names; do
    cmp -s "lone/$name/result.txt" "batch/$name/result.txt" || fail "$name: the batch's Result block differs"
  done
done
lone_seconds=$(fastest "${lone_times[@]}")
batch_seconds=$(fastest "${batch_times[@]}")
echo "throughput: $count pairs of $side x $side x $bands on $cores cores, fastest of ${REPEAT:-3}:" \
  "one after another ${lone_seconds} s (${lone_times[*]}), register_pairs ${batch_seconds} s (${batch_times[*]};" \
  "$(sed -n 's/^register_pairs: //p' batch.log | head -1)):" \
  "$(/usr/bin/python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / float(sys.argv[2])))" \
    "$lone_seconds" "$batch_seconds")x; every Result block the lone run's"

# 2. Sixteen at once with their own work directories, three times, against
# each pair's lone run with a work directory of its own.
side_names=$(echo "$names" | head -16)
files_of() {  # every file of a run's folder and work directory, the MAT header's time left out
  (cd "$1" && for f in $(find . -type f | sort); do
    echo "$f"
    if [ "${f##*.}" = mat ]; then tail -c +129 "$f" | sha256sum; else sha256sum < "$f"; fi
  done)
}
for name in $side_names; do
  mkdir -p "alone/$name/work"
  (cd "alone/$name" && "$velkaro" --workdir work "$work/$name-ref.mat" "$work/$name-tgt.mat" > out.txt 2> err.txt)
  files_of "alone/$name" > "alone/$name.files"
done
for round in 1 2 3; do
  for name in $side_names; do
    mkdir -p "round$round/$name/work"
    (cd "round$round/$name" &&
      "$velkaro" --workdir work "$work/$name-ref.mat" "$work/$name-tgt.mat" > out.txt 2> err.txt) &
  done
  wait
  for name in $side_names; do
    files_of "round$round/$name" | cmp -s - "alone/$name.files" ||
      fail "round $round, $name: its files differ from its lone run's"
  done
done
echo "isolation: 16 runs at once with distinct work directories, 3 rounds: every Result block, hand-off file," \
  "preview and registered cube the lone run's"
