#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, by purpose; each purpose
# includes the ones before it. Does nothing when everything is already there.
#   scripts/setup.sh          build and run the two programs (make build, make demo)
#   scripts/setup.sh test     also the tests (make test, make test-sanitize)
#   scripts/setup.sh bench    the build, and the benchmarks and whole-run timing
#                             (make bench, scripts/time_runs.sh, scripts/compare_skimage.py)
#   scripts/setup.sh ci       everything .ci/run uses: tests, benchmarks, the
#                             fuzz targets (clang) and the memcheck runs (valgrind)
set -euo pipefail

purpose=${1:-build}
# zlib and libdeflate compress the written MAT files; HDF5 takes the chunks
# of MAT 7.3 files. The Python module is built for Debian's python3 with
# pybind11; dpkg-dev and file let CPack build the Debian package and find its
# dependencies (make package).
build_packages=(build-essential cmake pkg-config libmatio-dev liblapacke-dev libopenblas-dev libopenblas-serial-dev
  zlib1g-dev libdeflate-dev libhdf5-dev libgdal-dev nlohmann-json3-dev python3-dev pybind11-dev python3-numpy
  dpkg-dev file)
# The CLI tests drop root with setpriv and give velkaro a /tmp of its own
# with unshare and mount; scipy writes and reads MAT files beside ours.
# GDAL's tools and bindings, and spectral, write the raster fixtures and read
# the written GeoTIFF and ENVI files back; h5py reads the written MAT 7.3
# files. pytest runs the Python module's tests, on arrays that rasterio reads.
# scripts/register_pairs runs its jobs with GNU parallel; the Slurm test
# starts a one-node cluster (slurm-wlm, with munge for its credentials).
test_packages=(libgtest-dev libgmock-dev python3-numpy python3-scipy python3-h5py util-linux mount gdal-bin
  python3-gdal python3-spectral parallel slurm-wlm munge python3-pytest python3-rasterio)
# scikit-image is the yardstick of scripts/compare_skimage.py.
bench_packages=(libbenchmark-dev libfftw3-dev time python3-numpy python3-scipy python3-skimage)
ci_packages=(clang libclang-rt-14-dev valgrind)

packages=("${build_packages[@]}")
case "$purpose" in
  build) ;;
  test) packages+=("${test_packages[@]}") ;;
  bench) packages+=("${bench_packages[@]}") ;;
  ci) packages+=("${test_packages[@]}" "${bench_packages[@]}" "${ci_packages[@]}") ;;
  *)
    echo "setup.sh: unknown purpose '$purpose' (build, test, bench or ci)" >&2
    exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
