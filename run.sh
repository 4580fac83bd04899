#!/usr/bin/env bash
# Builds the native release binary (installing what is missing) and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/tools/packages.sh"
"$here/tools/ensure_packages.sh" "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}"
build="$here/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTS_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target treeseal kvarn >/dev/null
exec "$build/app/treeseal" "$@"
