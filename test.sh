#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows build, runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/tools/packages.sh"
"$here/tools/ensure_packages.sh" "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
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
# The native tests once more under sanitizers; ThreadSanitizer only where threads meet.
asan="$build_root/asan"
tsan="$build_root/tsan"
tsan_tests='^(hash_pipeline_test|framework_service_test|archive_convert_cli)$'
cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTS_SANITIZE=address,undefined >/dev/null
cmake -S "$here" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTS_SANITIZE=thread >/dev/null
echo "== building native with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --build "$asan" -j "$jobs"
echo "== building native with ThreadSanitizer"
cmake --build "$tsan" -j "$jobs" --target hash_pipeline_test framework_service_test treeseal kvarn

# The Windows tests start and stop the prefix's wineserver themselves (a ctest
# fixture); the trap stops it only when the run is cut short.
logs=$(mktemp -d /tmp/ts-test-logs-XXXXXX)
stop_wine() { "$here/tests/wine/wine-prefix.sh" stop "$windows/wineprefix"; rm -rf "$logs"; }
trap stop_wine EXIT

# Two lanes side by side: the Windows tests spend much of their time waiting on
# Wine and on the window tests, which take the Wine desktop one at a time; the
# native tests, the sanitizer runs and the fuzz targets fill that time. Each lane
# writes to a log of its own, shown whole when the lane ends.
native_lane() {
  local status=0
  echo "== native tests"
  ctest --test-dir "$native" -j "$jobs" --output-on-failure || status=1
  echo "== native unit and command-line tests (ASan, UBSan)"
  # kvarn's race tests preload a shim of their own, so ASan cannot come first.
  ASAN_OPTIONS=verify_asan_link_order=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TS_CASE_TIMEOUT=300 \
    LSAN_OPTIONS=suppressions="$here/tests/sanitizers/lsan.supp" \
    ctest --test-dir "$asan" -j "$jobs" -E '^(gui_|package_|xlib_diff_)' --output-on-failure || status=1
  echo "== hash pipeline, service thread and convert (TSan)"
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" -j "$jobs" -R "$tsan_tests" --output-on-failure || status=1
  echo "== fuzz targets (clang, ASan, UBSan): each corpus and 3 seconds more"
  "$here/tools/fuzz.sh" -j 2 3 || status=1
  return $status
}
windows_lane() {
  echo "== windows tests (wine)"
  ctest --test-dir "$windows" -j "$jobs" --output-on-failure
}
echo "== running the native lane (native, ASan/UBSan, TSan, fuzz) beside the windows lane (wine)"
native_lane >"$logs/native" 2>&1 & native_pid=$!
windows_lane >"$logs/windows" 2>&1 & windows_pid=$!
status=0
wait $native_pid || status=1
cat "$logs/native"
wait $windows_pid || status=1
cat "$logs/windows"
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests failed"
exit $status
