#!/usr/bin/env bash
# Builds the Debian package (make package), installs it with apt-get, runs the
# installed programs, library and Python module from their installed paths,
# and removes the package again, checking that none of its files is left.
# Usage: scripts/package_check.sh [build-dir]   (as root, or with sudo)
# The build folder is configured for a Release build of the programs, the
# library and the module alone when it holds no build yet; an existing one is
# reused as it is. The build tree's velkaro is the yardstick of the installed one.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-package}")
jobs=${JOBS:-$(nproc)}
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

if dpkg-query -W -f='${Status}' velkaro 2>/dev/null | grep -q 'install ok installed'; then
  echo "package_check: the velkaro package is installed already; remove it first" >&2
  exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELKARO_BUILD_TESTS=OFF
fi
cmake --build "$build" -j "$jobs" --target velkaro dristel velkaro_raster velkaro_library velkaro_python
rm -f "$build"/velkaro_*.deb
# CPack's notes (the raster module is a plugin, with no soname) go to its log.
if ! (cd "$build" && cpack -G DEB >cpack.log 2>&1); then
  cat "$build/cpack.log" >&2
  exit 1
fi
deb=$(ls "$build"/velkaro_*.deb)

work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-package-XXXXXX")
cleanup() {
  "${sudo_cmd[@]}" apt-get purge -y velkaro >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "$deb"
dpkg-query -L velkaro | sort >"$work/files"

# The installed programs keep the single-threaded OpenBLAS.
readelf -d /usr/bin/velkaro | grep -q "RPATH.*openblas-serial"
ldd /usr/bin/velkaro | grep -q "libopenblas.so.0 => .*openblas-serial"
/usr/bin/velkaro --help >/dev/null

cd "$work"
# The bundled scene onto a target of known scale and angle, by the installed
# programs and by the build tree's: the same Result block.
/usr/bin/dristel "$root/data/samson.mat" 1.25 30 >/dev/null
mv dristel_out.mat target.mat
/usr/bin/velkaro "$root/data/samson.mat" target.mat >installed.txt
"$build/velkaro/velkaro" "$root/data/samson.mat" target.mat >built.txt
diff installed.txt built.txt
# A GeoTIFF: the installed raster module is found and loaded.
/usr/bin/velkaro "$root/tests/fixtures/raster/scene.tif" "$root/tests/fixtures/raster/target.mat" >geotiff.txt
grep -q '^Result:$' geotiff.txt

# The Python module from dist-packages (nothing on PYTHONPATH): the same values.
env -u PYTHONPATH /usr/bin/python3 - "$root/data/samson.mat" target.mat installed.txt <<'PYTHON'
import sys
import scipy.io
import velkaro
assert velkaro.__file__.startswith("/usr/lib/python3/dist-packages/"), velkaro.__file__
def only_variable(path):
    (cube,) = [value for name, value in scipy.io.loadmat(path).items() if not name.startswith("__")]
    return cube
# The program truncates a MAT file's doubles toward zero, as astype does.
result = velkaro.register(only_variable(sys.argv[1]), only_variable(sys.argv[2]).astype("int32"))
printed = "Result:\n\tPeak: %2d\n\tScal: %5.3f\n\tRot: %7.3f\n\tDY: %2d\n\tDX: %2d\n" % (
    result.peak, result.scale, result.angle, result.dy, result.dx)
program = open(sys.argv[3]).read()
assert printed in program, (printed, program)
PYTHON

# A C++ program built against the installed library, found by pkg-config and by CMake.
cat >use.cpp <<'CPP'
#include <velkaro/velkaro.hpp>
#include <cstdio>
int main() {
  try {
    velkaro::register_cubes(velkaro::CubeView(), velkaro::CubeView());
  } catch (const velkaro::BadInputError& error) {
    std::printf("%s", error.message().c_str());
    return 0;
  }
  return 1;
}
CPP
g++ -std=c++17 use.cpp $(pkg-config --cflags --libs velkaro) -o use_pkgconfig
./use_pkgconfig >/dev/null
mkdir consumer
cp use.cpp consumer/
cat >consumer/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(consumer CXX)
find_package(velkaro 1.0 REQUIRED)
add_executable(use use.cpp)
target_link_libraries(use PRIVATE velkaro::velkaro)
CMAKE
cmake -S consumer -B consumer/build >/dev/null
cmake --build consumer/build >/dev/null
consumer/build/use >/dev/null

cd /
"${sudo_cmd[@]}" apt-get remove -y velkaro
left=()
while read -r file; do
  if [ -e "$file" ] && ! dpkg-query -S "$file" >/dev/null 2>&1; then left+=("$file"); fi
done <"$work/files"
if [ ${#left[@]} -ne 0 ]; then
  echo "package_check: left after removal: ${left[*]}" >&2
  exit 1
fi
if env -u PYTHONPATH /usr/bin/python3 -c "import velkaro" 2>/dev/null; then
  echo "package_check: velkaro is still importable after removal" >&2
  exit 1
fi
# Its ldconfig scripts keep dpkg's record until a purge, which leaves none.
"${sudo_cmd[@]}" apt-get purge -y velkaro
if dpkg-query -W -f='${Status}' velkaro 2>/dev/null | grep -qv 'not-installed'; then
  echo "package_check: dpkg still holds a record of velkaro after the purge" >&2
  exit 1
fi
echo "package_check: built, installed, ran and removed $(basename "$deb")"
