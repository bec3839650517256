#!/usr/bin/env bash
# Times whole velkaro runs on generated cube pairs, for the fast build (on one
# thread and on all cores) and for the straightforward build, and checks that
# all three print the same result block and write the same registered cube.
#
# Usage: scripts/time_runs.sh [side ...]        (default: 128 256 512 1024)
# Environment: FAST_BUILD, STRAIGHT_BUILD (build directories, default
# build-perf and build-perf-ref, configured and built here), WORK (where the
# pairs and runs go; default a fresh directory under /tmp, removed at the
# end unless the outputs differ or KEEP_RUNS=1), THREADS (the
# "all cores" count; default nproc), BANDS (default 32), REPEAT (runs of
# each build on each pair, the fastest one counts; default 2, since other
# work on the machine only ever adds time), SCALING (thread counts for an
# extra table of the fast build's wall time, speed-up over one thread and
# parallel efficiency, e.g. "2 4 8"; default none).
#
# A pair: make_cube writes a synthetic reference of side x side x BANDS, and
# dristel makes the target from it (scale 0.8, 10 degrees), which fits
# inside the reference as velkaro requires. Times come from /usr/bin/time -v.
# OpenBLAS runs on one thread in every run, so that the reduction is the
# same work in all of them. registered.mat is compared by its content, its
# elements inflated (scripts/same_mat_content.py): the straightforward build
# compresses it as one zlib stream, the fast build in chunks, and the text
# header holds the time it was written. As root, the hand-off files under
# each run's private /tmp are compared too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute: the runs go on in directories of their own.
fast=$(realpath -m "${FAST_BUILD:-$root/build-perf}")
straight=$(realpath -m "${STRAIGHT_BUILD:-$root/build-perf-ref}")
cores=$(nproc)
threads=${THREADS:-$cores}
bands=${BANDS:-32}
repeat=${REPEAT:-2}
sides=("$@")
[ ${#sides[@]} -gt 0 ] || sides=(128 256 512 1024)
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-times-XXXXXX")
  # The pairs and runs are scratch: they go, unless they are asked for or
  # show a difference worth looking at.
  trap '[ "${KEEP_RUNS:-0}" = 1 ] || rm -rf "$work"' EXIT
fi

if [ ! -x /usr/bin/time ]; then
  echo "time_runs.sh: /usr/bin/time is missing (Debian package 'time')" >&2
  exit 1
fi

# logged <log> <command...>: runs a build step quietly; on failure shows its log.
logged() {
  local log=$1
  shift
  "$@" > "$log" 2>&1 || { tail -n 40 "$log" >&2; echo "time_runs.sh: failed: $*" >&2; exit 1; }
}

echo "Building the fast build in $fast and the straightforward build in $straight ..." >&2
logged "$work/cmake-fast.log" cmake -S "$root" -B "$fast" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_BENCH=ON
logged "$work/build-fast.log" cmake --build "$fast" --target velkaro dristel make_cube -j "$cores"
logged "$work/cmake-straight.log" cmake -S "$root" -B "$straight" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKARO_STRAIGHTFORWARD=ON -DVELKARO_BUILD_TESTS=OFF
logged "$work/build-straight.log" cmake --build "$straight" --target velkaro -j "$cores"

# As root, every run gets a /tmp of its own (a mount namespace with a fresh
# tmpfs): other runs on the machine neither wait for it nor overwrite its
# hand-off files, whose checksums are then compared as well.
private_tmp=no
if [ "$(id -u)" = 0 ] && unshare -m sh -c 'mount -t tmpfs tmpfs /tmp' 2> /dev/null; then private_tmp=yes; fi
in_run_tmp() {
  if [ "$private_tmp" = yes ]; then
    unshare -m sh -c 'mount -t tmpfs tmpfs /tmp && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

# field <name> <file>: a value from the report of /usr/bin/time -v.
field() { grep -F "$1" "$2" | sed 's/.*: //'; }

# seconds <h:mm:ss or m:ss>: wall clock time in seconds.
seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }' <<< "$1"; }

# timed_run <label> <binary> <threads> <side>: runs velkaro in its own
# directory REPEAT times; prints wall seconds, CPU seconds and peak MiB of
# the fastest run.
timed_run() {
  local label=$1 binary=$2 count=$3 side=$4
  local dir="$work/$side/$label"
  local best="" run wall user sys peak
  mkdir -p "$dir"
  for run in $(seq "$repeat"); do
    # velkaro serialises its runs on a lock; wait for other runs to finish
    # first so that the wait is not counted.
    [ "$private_tmp" = yes ] || flock /tmp/velkaro.lock true 2> /dev/null || true
    # A failed run shows its status and messages; its result then differs.
    # Paths relative to the run's directory: a private /tmp hides the
    # default work folder, but not the directory the run is already in.
    (cd "$dir" && in_run_tmp sh -c 'OMP_NUM_THREADS=$1 OPENBLAS_NUM_THREADS=1 /usr/bin/time -v -o time.txt \
      "$2" ../reference.mat ../target.mat > result.txt; status=$?
      if [ "$3" = yes ]; then (cd /tmp && md5sum pca-1.raw pca-2.raw pca_banda*.pgm) > handoff.md5 2>&1; fi
      exit $status' sh "$count" "$binary" "$private_tmp") ||
      { echo "time_runs.sh: $label on side $side ended with status $?:" >&2; cat "$dir/result.txt" >&2; }
    wall=$(seconds "$(field 'Elapsed (wall clock) time' "$dir/time.txt")")
    user=$(field 'User time (seconds)' "$dir/time.txt")
    sys=$(field 'System time (seconds)' "$dir/time.txt")
    peak=$(field 'Maximum resident set size (kbytes)' "$dir/time.txt")
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best="$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') $((peak / 1024))"
    fi
  done
  echo "$best"
}

# same <dir> <dir>: the two runs printed the same block and wrote the same
# cube, and (with a private /tmp) the same hand-off files.
same() {
  cmp -s "$1/result.txt" "$2/result.txt" &&
    python3 "$root/scripts/same_mat_content.py" "$1/registered.mat" "$2/registered.mat" &&
    { [ "$private_tmp" = no ] || cmp -s "$1/handoff.md5" "$2/handoff.md5"; }
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

report="$work/report.txt"
{
  echo "velkaro end to end: $bands bands, $cores cores, all-core runs on $threads threads, fastest of $repeat runs"
  printf "%-6s | %-22s | %-22s | %-22s | %8s %8s %7s | %8s %8s | %s\n" "side" \
    "straightforward" "fast, 1 thread" "fast, $threads threads" "str/1t" "1t/Nt" "effic." \
    "mem 1t" "mem Nt" "identical"
  printf "%-6s | %-22s | %-22s | %-22s | %8s %8s %7s | %8s %8s |\n" "" \
    "wall s  cpu s  MiB" "wall s  cpu s  MiB" "wall s  cpu s  MiB" "" "" "" "/str" "/str"
} > "$report"

declare -A one_thread
for side in "${sides[@]}"; do
  echo "Side $side: making the pair ..." >&2
  mkdir -p "$work/$side"
  if [ ! -f "$work/$side/target.mat" ]; then
    "$fast/bench/make_cube" "$side" "$bands" "$work/$side/reference.mat"
    (cd "$work/$side" && "$fast/dristel/dristel" reference.mat 0.8 10 > /dev/null && mv dristel_out.mat target.mat)
  fi
  echo "Side $side: straightforward build ..." >&2
  read -r s_wall s_cpu s_mem <<< "$(timed_run straightforward "$straight/velkaro/velkaro" 1 "$side")"
  echo "Side $side: fast build, 1 thread ..." >&2
  read -r o_wall o_cpu o_mem <<< "$(timed_run fast-1 "$fast/velkaro/velkaro" 1 "$side")"
  one_thread[$side]=$o_wall
  echo "Side $side: fast build, $threads threads ..." >&2
  read -r n_wall n_cpu n_mem <<< "$(timed_run fast-all "$fast/velkaro/velkaro" "$threads" "$side")"
  identical=yes
  same "$work/$side/straightforward" "$work/$side/fast-1" || identical=NO
  same "$work/$side/straightforward" "$work/$side/fast-all" || identical=NO
  speedup=$(ratio "$o_wall" "$n_wall")
  printf "%-6s | %7s %6s %6s | %7s %6s %6s | %7s %6s %6s | %8s %8s %6s%% | %8s %8s | %s\n" "$side" \
    "$s_wall" "$s_cpu" "$s_mem" "$o_wall" "$o_cpu" "$o_mem" "$n_wall" "$n_cpu" "$n_mem" \
    "$(ratio "$s_wall" "$o_wall")" "$speedup" \
    "$(awk -v x="$speedup" -v t="$threads" 'BEGIN { printf "%.0f", 100 * x / t }')" \
    "$(ratio "$o_mem" "$s_mem")" "$(ratio "$n_mem" "$s_mem")" "$identical" >> "$report"
  echo "Result block ($side):" >&2
  cat "$work/$side/fast-all/result.txt" >&2
done

if [ -n "${SCALING:-}" ]; then
  {
    echo
    echo "fast build by thread count (wall s; speed-up over 1 thread; parallel efficiency)"
    printf "%-6s |" "side"
    for count in 1 $SCALING; do printf " %-22s |" "$count threads"; done
    echo
  } >> "$report"
  for side in "${sides[@]}"; do
    one=${one_thread[$side]}
    identical=yes
    line=$(printf "%-6s | %7s %14s |" "$side" "$one" "")
    for count in $SCALING; do
      echo "Side $side: fast build, $count threads ..." >&2
      read -r wall _ <<< "$(timed_run "fast-$count" "$fast/velkaro/velkaro" "$count" "$side")"
      same "$work/$side/straightforward" "$work/$side/fast-$count" || identical=NO
      gain=$(ratio "$one" "$wall")
      line+=$(printf " %7s %5sx %5s%% |" "$wall" "$gain" \
        "$(awk -v x="$gain" -v t="$count" 'BEGIN { printf "%.0f", 100 * x / t }')")
    done
    echo "$line" >> "$report"
    [ "$identical" = yes ] || echo "outputs differ on $side" >> "$report"
  done
fi

cat "$report"
if grep -q -e "NO$" -e "^outputs differ" "$report"; then
  KEEP_RUNS=1
  echo "Runs and pairs kept in $work"
  exit 1
fi
[ "${KEEP_RUNS:-0}" = 1 ] && echo "Runs and pairs in $work"
exit 0
