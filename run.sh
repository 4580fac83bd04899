#!/usr/bin/env bash
# Builds the native release binaries (installing what is missing) and runs treeseal.
# The build is everything `cmake --install build/release` installs: the
# programs, their manual pages and the changelog.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/tools/packages.sh"
"$here/tools/ensure_packages.sh" "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}"
build="$here/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTS_TESTS=OFF >/dev/null
fi
# One line on standard error while there is something to build; standard output is the program's.
pending=$(ninja -C "$build" -n 2>/dev/null | grep -c '^\[' || true)
if [ "$pending" -gt 0 ]; then
  echo "run.sh: building treeseal and kvarn in $build (a minute or two the first time)..." >&2
fi
if ! cmake --build "$build" >"$build/run-build.log" 2>&1; then
  tail -n 30 "$build/run-build.log" >&2
  echo "run.sh: the build failed (log: $build/run-build.log)" >&2
  exit 1
fi
exec "$build/app/treeseal" "$@"
