#!/usr/bin/env bash
# Runs dristel and velkaro end to end on a small cube under valgrind's
# memcheck and fails on any invalid access, use of uninitialised memory or
# leak of our own.
#
#   scripts/valgrind_check.sh [build-dir]      (default: build)
#
# The cube: dristel halves data/samson.mat (48 x 48 pixels, 156 bands; the
# working images are then 64 on a side), then turns that by 30 degrees at a
# scale of 0.8 to make the target, and velkaro registers the target onto the
# half-size cube. All three runs are checked. A build with debug information
# (the default RelWithDebInfo) gives readable reports.
#
# Leaks counted: "definitely" and "indirectly lost". "Possibly lost" blocks
# are listed but not counted: the thread pools of the OpenMP and BLAS
# libraries are still running when the process ends, and their thread stacks
# show as possibly lost. Blocks still reachable at exit are the libraries'
# own caches and are not listed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velkaro=$build/velkaro/velkaro
dristel=$build/dristel/dristel
for program in "$velkaro" "$dristel"; do
  [ -x "$program" ] || { echo "valgrind_check.sh: no $program; build first" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "valgrind_check.sh: valgrind not found (apt-get install valgrind)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-valgrind-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
# check <name> <command...>: one run under memcheck; its report goes to <name>.log.
check() {
  local name=$1
  shift
  local status=0
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect \
    --track-origins=yes --log-file="$work/$name.log" "$@" >"$work/$name.out" 2>&1 || status=$?
  local summary
  summary=$(grep -E 'ERROR SUMMARY|definitely lost:|indirectly lost:|possibly lost:' "$work/$name.log" |
            sed -E 's/^==[0-9]+== *//' | tr '\n' ';' | sed 's/;$//')
  if [ "$status" -eq 0 ]; then
    echo "clean  $name: $summary"
  else
    echo "FAILED $name (status $status): $summary"
    cat "$work/$name.out"
    sed -E 's/^==[0-9]+== ?//' "$work/$name.log" | sed -n '/HEAP SUMMARY/q;p' | head -n 80
    grep -A 20 -E 'definitely lost in|indirectly lost in' "$work/$name.log" | head -n 60 || true
    failures=$((failures + 1))
  fi
}

check "dristel, half-size reference" "$dristel" "$root/data/samson.mat" 0.5 0
mv dristel_out.mat reference.mat
check "dristel, target" "$dristel" reference.mat 0.8 30
mv dristel_out.mat target.mat
check "velkaro" "$velkaro" reference.mat target.mat
if [ -f registered.mat ]; then
  sed -n '1,6p' "$work/velkaro.out"
else
  echo "velkaro wrote no registered.mat"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures run(s) not clean under memcheck"
  exit 1
fi
echo "All runs clean under memcheck."
