#!/bin/bash
# Registers each raster of a folder onto itself, as a user would run it:
#
#   scripts/gdal_sweep.sh DIR
#
# Every file under DIR (but READMEs and GDAL's .aux.xml sidecars) is given to
# velkaro as both reference and target, once as it is and once with
# --output out.tif, under `timeout 120`, each run in a folder of its own with
# a --workdir of its own. One line per run, tab-separated:
#
#   FILE  RUN  STATUS  LINES  FIRST-LINE
#
# where RUN is "plain" or "tif", STATUS the exit status (124 a timeout, 128 + N
# signal N), LINES the lines the run printed (standard output and error
# together) and FIRST-LINE the first of them. A summary follows: how many
# registered (status 0), were refused (1, 2, 3, or 255: not enough memory),
# and ended otherwise, and each refusal longer than two lines.
#
# Files that need more memory than the machine has are refused by the memory
# budget before they allocate. The budget is each process's own: runs side by
# side do not see each other's needs, so keep JOBS small on a small machine.
#
# Environment: VELKARO (default build/velkaro/velkaro), JOBS runs at a time
# (default 4), and for a sanitizer build the ASAN_OPTIONS and UBSAN_OPTIONS of
# the Makefile's SAN_ENV, whose report statuses (86, 87) count as "other".
# This is a manual check on files outside the project: no test calls it.
set -u

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "Use: $0 DIR" >&2
  exit 2
fi
folder=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
velkaro=${VELKARO:-$here/build/velkaro/velkaro}
case $velkaro in /*) ;; *) velkaro=$PWD/$velkaro ;; esac
if [ ! -x "$velkaro" ]; then
  echo "$0: no program at $velkaro (set VELKARO)" >&2
  exit 2
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/gdal-sweep-XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT

# run_one FILE RUN: one run, its line on standard output.
run_one() {
  local file=$1 run=$2
  local place
  place=$(mktemp -d "$scratch/run-XXXXXX") || return
  mkdir "$place/work"
  local output=()
  [ "$run" = tif ] && output=(--output out.tif)
  (cd "$place" && timeout 120 "$velkaro" --workdir work "${output[@]}" "$file" "$file" >log 2>&1)
  local status=$?
  local lines first
  lines=$(wc -l <"$place/log")
  first=$(head -n 1 "$place/log")
  printf '%s\t%s\t%s\t%s\t%s\n' "${file#"$folder"/}" "$run" "$status" "$lines" "$first"
  rm -rf "$place"
}
export -f run_one
export velkaro scratch folder

find "$folder" -type f ! -name 'README*' ! -name '*.aux.xml' | sort | while read -r file; do
  printf '%s\0plain\0%s\0tif\0' "$file" "$file"
done | xargs -0 -n 2 -P "${JOBS:-4}" bash -c 'run_one "$0" "$1"' | sort >"$scratch/runs"

cat "$scratch/runs"
awk -F '\t' '
  $3 == 0 { registered++ ; next }
  $3 == 1 || $3 == 2 || $3 == 3 || $3 == 255 { refused++; if ($4 > 2) long[++n] = $1 " (" $2 "): " $4 " lines"; next }
  { other[++m] = $1 " (" $2 "): status " $3 }
  END {
    printf "\nregistered %d, refused %d, other %d\n", registered, refused, m
    for (i = 1; i <= m; i++) print "other: " other[i]
    for (i = 1; i <= n; i++) print "longer than two lines: " long[i]
  }' "$scratch/runs"
