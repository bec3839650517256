#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the tools.
# Does nothing when everything is already there.
#   scripts/setup.sh          build and tests
#   scripts/setup.sh bench    also the benchmarks and the whole-run timing
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libmatio-dev liblapacke-dev libopenblas-dev libopenblas-serial-dev
  libgtest-dev libgmock-dev
  python3-numpy python3-scipy
  clang libclang-rt-14-dev valgrind
)
if [ "${1:-}" = "bench" ]; then
  packages+=(libbenchmark-dev libfftw3-dev time)
fi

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
