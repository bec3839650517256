#!/usr/bin/env bash
# Checks that the portable form of the fast path (-DVELKARO_PORTABLE_SIMD=ON:
# plain lane loops instead of x86-64 intrinsics and AVX2 clones) gives the
# same run as the default build: the same standard output (the Result block
# included), the same content of registered.mat (its elements inflated,
# scripts/same_mat_content.py: the text header holds the time of writing,
# and only the content is promised), the same previews and the same hand-off
# files under /tmp.
#
# Usage: scripts/compare_portable.sh [scale angle ...]   (default: 1.25 30 0.8 200)
# Each pair makes a dristel target of data/samson.mat with that scale and
# angle. Environment: DEFAULT_BUILD, PORTABLE_BUILD (build directories,
# default build-cmp-default and build-cmp-portable, configured and built
# here), JOBS (parallel build jobs, default nproc), KEEP=1 keeps the runs,
# SHARED_TMP=1 runs on the machine's /tmp even where a private one can be had.
# Exits 0 when every pair gives identical runs, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
default_build=${DEFAULT_BUILD:-$root/build-cmp-default}
portable_build=${PORTABLE_BUILD:-$root/build-cmp-portable}
jobs=${JOBS:-$(nproc)}
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(1.25 30 0.8 200)
if [ $((${#pairs[@]} % 2)) -ne 0 ]; then
  echo "compare_portable.sh: give scales and angles in pairs" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-portable-XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then
  trap 'rm -rf "$work"' EXIT
fi

# build <dir> <portable ON|OFF>: configures and builds the two programs.
build() {
  echo "Building $1 (VELKARO_PORTABLE_SIMD=$2) ..." >&2
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_TESTS=OFF \
    -DVELKARO_PORTABLE_SIMD="$2" > "$work/cmake-$2.log"
  cmake --build "$1" --target velkaro dristel -j "$jobs" > "$work/build-$2.log"
}
build "$default_build" OFF
build "$portable_build" ON

# velkaro writes its hand-off files to fixed names under /tmp, which other
# runs on the machine replace. Where a mount namespace can be had, each run
# gets a /tmp of its own (<dir>/tmp); elsewhere the files are copied under
# velkaro's lock as soon as the run ends, and the run is repeated (up to
# three times) if another run replaced or removed them first.
private_tmp=0
if [ "${SHARED_TMP:-0}" != 1 ] && unshare --mount --propagation private true 2> /dev/null; then private_tmp=1; fi

# run <dir> <binary>: one velkaro run in <dir>; its hand-off files end up in <dir>/tmp.
run() {
  local attempt file replaced
  mkdir -p "$1/tmp"
  if [ "$private_tmp" = 1 ]; then
    (cd "$1" && unshare --mount --propagation private sh -c 'mount --bind "$0" /tmp && exec "$1" "$2" target.mat' \
      "$1/tmp" "$2" "$root/data/samson.mat" > stdout.txt)
    return 0
  fi
  for attempt in 1 2 3; do
    rm -f "$1"/tmp/*
    (cd "$1" && "$2" "$root/data/samson.mat" target.mat > stdout.txt)
    if flock /tmp/velkaro.lock cp -p /tmp/pca-*.raw /tmp/pca_banda*.pgm "$1/tmp/" 2> /dev/null; then
      replaced=0
      for file in "$1"/tmp/*; do
        if [ "$file" -nt "$1/stdout.txt" ]; then replaced=1; fi
      done
      if [ "$replaced" = 0 ]; then return 0; fi
    fi
    echo "compare_portable.sh: another run replaced /tmp/pca-*.raw meanwhile; running again" >&2
  done
  echo "compare_portable.sh: the hand-off files of $1 could not be kept" >&2
  exit 2
}

# same <dir> <dir>: prints what differs between two runs; fails if anything does.
same() {
  local differs=0 file
  cmp -s "$1/stdout.txt" "$2/stdout.txt" || { echo "  standard output differs" >&2; differs=1; }
  python3 "$root/scripts/same_mat_content.py" "$1/registered.mat" "$2/registered.mat" ||
    { echo "  registered.mat differs" >&2; differs=1; }
  for file in "$1"/*.pgm "$1"/tmp/*; do
    cmp -s "$file" "$2/${file#"$1"/}" || { echo "  ${file#"$1"/} differs" >&2; differs=1; }
  done
  return "$differs"
}

status=0
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  scale=${pairs[i]}
  angle=${pairs[i + 1]}
  pair="$work/s$scale-a$angle"
  mkdir -p "$pair/default" "$pair/portable"
  (cd "$pair" && "$default_build/dristel/dristel" "$root/data/samson.mat" "$scale" "$angle" > /dev/null)
  cp "$pair/dristel_out.mat" "$pair/default/target.mat"
  cp "$pair/dristel_out.mat" "$pair/portable/target.mat"
  run "$pair/default" "$default_build/velkaro/velkaro"
  run "$pair/portable" "$portable_build/velkaro/velkaro"
  if same "$pair/default" "$pair/portable"; then
    echo "scale $scale, angle $angle: identical" >&2
  else
    echo "scale $scale, angle $angle: the portable form DIFFERS" >&2
    status=1
  fi
  sed -n '/^Result:/,$p' "$pair/portable/stdout.txt" >&2
done
[ "${KEEP:-0}" = 1 ] && echo "Runs in $work" >&2
exit "$status"
