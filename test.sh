#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows build, runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/tools/packages.sh"
"$here/tools/ensure_packages.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
jobs=$(nproc)

# TS_BUILD_DIR lets several checkouts or people share one machine.
build_root=${TS_BUILD_DIR:-$here/build}
native="$build_root/native"
windows="$build_root/windows"
cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake -S "$here" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DTS_NATIVE_TREESEAL="$native/app/treeseal" >/dev/null
echo "== building native"
cmake --build "$native" -j "$jobs"
echo "== building windows"
cmake --build "$windows" -j "$jobs"

# The Windows tests start and stop the prefix's wineserver themselves (a ctest
# fixture); this only stops it when the run is cut short.
stop_wine() { "$here/tests/wine/wine-prefix.sh" stop "$windows/wineprefix"; }
trap stop_wine EXIT

status=0
echo "== native tests"
ctest --test-dir "$native" -j "$jobs" --output-on-failure || status=1
echo "== windows tests (wine)"
ctest --test-dir "$windows" -j "$jobs" --output-on-failure || status=1
echo "== fuzz targets (clang, ASan, UBSan): each corpus and 3 seconds more"
"$here/tools/fuzz.sh" -j 2 3 || status=1
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests failed"
exit $status
