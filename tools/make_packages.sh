#!/usr/bin/env bash
# Builds the release binaries of both builds and packs them:
# build/packages/treeseal_VERSION_amd64.deb and treeseal-VERSION-win64.zip.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tools/packages.sh"
"$here/tools/ensure_packages.sh" "${BUILD_PACKAGES[@]}" dpkg-dev g++-mingw-w64-x86-64-posix
out="$here/build/packages"
native="$here/build/release"
windows="$here/build/release-windows"
cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTS_TESTS=OFF >/dev/null
cmake -S "$here" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTS_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$native" >/dev/null
cmake --build "$windows" >/dev/null
cpack --config "$native/CPackConfig.cmake" -G DEB -B "$out" >/dev/null
cpack --config "$windows/CPackConfig.cmake" -G ZIP -B "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/*.deb "$out"/*.zip
