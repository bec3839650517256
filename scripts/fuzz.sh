#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included) and runs each for a bounded time.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Defaults: 60 seconds, every target:
#   fuzz_mat_import  importMATFile on a file holding the input
#   fuzz_raw_cube    velkaro's read_raw, read_raw_reduc, read_raw_pca and
#                    dristel's read_raw on a file holding the input
#   fuzz_envi_header importCubeFile on an ENVI header holding the input,
#                    beside a fixed data file (GDAL's read path)
# Each run starts from the seed corpus in fuzz/corpus/<target>/ (a copy: the
# committed seeds stay as they are; set FUZZ_KEEP=dir to keep what the runs
# found). Binaries go to build-fuzz/ (FUZZ_BUILD overrides). A crash, leak,
# sanitizer report or timeout leaves its input in build-fuzz/artifacts/; the
# script runs each such input once more alone and ends with status 1 when
# one fails again. Needs clang++ (Debian's clang package).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_mat_import fuzz_raw_cube fuzz_envi_header)
build=${FUZZ_BUILD:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz.sh: $cxx not found (apt-get install clang)" >&2
  exit 2
fi

mkdir -p "$build/artifacts"
build=$(cd "$build" && pwd)
# The programs' own flags: no contraction into fused multiply-adds.
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$root/include" -I"$root/common" -I"$root/common/mat" -I"$root/common/formats" -I"$root/common/compress" -I"$root/fuzz")
# exit() returns to the harness, and what a failed call held is released
# (fuzz/harness.h).
wraps=-Wl,--wrap=exit,--wrap=fopen,--wrap=fclose,--wrap=calloc,--wrap=malloc,--wrap=free
# All of common/, whatever its files: both targets link the whole library,
# as the programs do.
# Built without OpenMP, the written files are compressed on one thread.
common_sources=("$root"/common/*.cpp "$root"/common/mat/*.cpp "$root"/common/formats/*.cpp "$root"/common/compress/*.cpp
  "$root/fuzz/harness.cpp")
read -r -a library_flags <<<"$(pkg-config --cflags --libs matio zlib gdal libdeflate hdf5)"

build_target() {
  local target=$1
  case "$target" in
    fuzz_mat_import)
      "$cxx" "${flags[@]}" "$root/fuzz/fuzz_mat_import.cpp" "${common_sources[@]}" "${library_flags[@]}" \
        "$wraps" -o "$build/$target" ;;
    fuzz_raw_cube)
      # Both programs' readers in one binary: velkaro's header comes first
      # on the include path; dristel's reader is declared in the target.
      "$cxx" "${flags[@]}" -I"$root/velkaro/output" "$root/fuzz/fuzz_raw_cube.cpp" "$root/velkaro/output/raw_cube.cpp" \
        "$root/dristel/raw_cube.cpp" "${common_sources[@]}" "${library_flags[@]}" "$wraps" -o "$build/$target" ;;
    fuzz_envi_header)
      "$cxx" "${flags[@]}" "$root/fuzz/fuzz_envi_header.cpp" "${common_sources[@]}" "${library_flags[@]}" \
        "$wraps" -o "$build/$target" ;;
    *)
      echo "fuzz.sh: unknown target $target" >&2
      exit 2 ;;
  esac
}

# The options of every run of a target, the campaign's and the reruns'.
# -close_fd_mask=3: the programs' messages stay off the log (libFuzzer keeps
# its own). Leaks are checked, except those inside the HDF5 library
# (fuzz/lsan.supp). 2 GiB is the most a single input may make a reader
# reserve; the harness holds the readers to a budget of 1 GiB below it.
fuzz_options=(-timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=2048 -close_fd_mask=3)
# The harness writes its input files under TMPDIR, and the raster reader looks
# beside a file for the raster that lists it: a folder of the fuzzers' own
# keeps that look short and private.
fuzz_tmp=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-fuzz-files-XXXXXX")
trap 'rm -rf "$fuzz_tmp"' EXIT
run_fuzzer() {
  TMPDIR="$fuzz_tmp" \
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
  LSAN_OPTIONS=suppressions="$root/fuzz/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$@"
}

# A campaign can end badly without a fault of the program's: a timeout or the
# memory of many inputs together on a loaded machine. So every artifact it
# leaves is run once more alone, and only one that fails again counts.
#
# The MAT target tries each 7.3 file in a child process first (see
# common/mat/probe.h): a crash inside the HDF5 library there is contained by
# design (the child's output goes to /dev/null and the file is refused), but
# libFuzzer's handler in the child still writes the input as an artifact.
# Such an input, run alone, leaves the fuzz binary itself with status 0: only
# the binary's own status tells a fault, never the artifact's presence.
#
# reproduces <target> <artifact>: true when the input fails again alone.
reproduces() {
  local target=$1 artifact=$2 log
  log="$build/rerun-$(basename "$artifact").log"
  if run_fuzzer "$build/$target" "${fuzz_options[@]}" -runs=1 "$artifact" >"$log" 2>&1; then
    rm -f "$log"
    return 1
  fi
  echo "== $target: $(basename "$artifact") fails again when run alone; see $log" >&2
  tail -n 40 "$log" >&2
  return 0
}

cd "$build"
status=0
for target in "${targets[@]}"; do
  echo "== $target: building"
  build_target "$target"
  corpus=${FUZZ_KEEP:+$FUZZ_KEEP/$target}
  if [ -z "$corpus" ]; then
    corpus=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-fuzz-corpus-XXXXXX")
    trap 'rm -rf "$corpus" "$fuzz_tmp"' EXIT
  fi
  mkdir -p "$corpus"
  # The committed seeds come first: libFuzzer runs every input of the corpus
  # once before it mutates any.
  cp -n "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  rm -f "$build/artifacts/$target-"*
  echo "== $target: fuzzing for $seconds s"
  campaign=0
  run_fuzzer "$build/$target" -max_total_time="$seconds" -max_len=8192 "${fuzz_options[@]}" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$corpus" 2>"$build/$target.log" || campaign=$?
  artifacts=("$build/artifacts/$target-"*)
  [ -e "${artifacts[0]}" ] || artifacts=()
  faults=0
  for artifact in "${artifacts[@]}"; do
    if reproduces "$target" "$artifact"; then faults=$((faults + 1)); fi
  done
  if [ "$faults" -gt 0 ]; then
    echo "== $target: FAILED, $faults input(s) in $build/artifacts/; see $build/$target.log" >&2
    status=1
  elif [ "$campaign" -ne 0 ] && [ ${#artifacts[@]} -eq 0 ]; then
    # An end without an input to blame (the fuzzer itself failed).
    echo "== $target: FAILED with status $campaign and no artifact; see $build/$target.log" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|cov:' "$build/$target.log" | tail -n 3
    # Artifacts that pass alone stay in build-fuzz/artifacts/ for a look.
    echo "== $target: no fault found (campaign status $campaign; ${#artifacts[@]} artifact(s), each passing alone)"
  fi
  if [ -z "${FUZZ_KEEP:-}" ]; then
    rm -rf "$corpus"
    trap 'rm -rf "$fuzz_tmp"' EXIT
  fi
done
rm -rf "$fuzz_tmp"
exit "$status"
