#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows build, runs every test.
# Each stage says when it starts and ends, with its time and counts; a failing
# test is named at once with the file that holds its output; the logs stay in
# BUILD/test-logs until the next run.
set -euo pipefail

# All in one function, read whole before it runs: a rebase or an edit during a
# run cannot change what the run does next.
main() {
  here=$(cd "$(dirname "$0")" && pwd)
  source "$here/tools/packages.sh"
  source "$here/tools/stages.sh"
  "$here/tools/ensure_packages.sh" "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  jobs=$(nproc)

  # TS_BUILD_DIR lets several checkouts or people share one machine.
  build_root=${TS_BUILD_DIR:-$here/build}
  native="$build_root/native"
  windows="$build_root/windows"
  asan="$build_root/asan"
  tsan="$build_root/tsan"
  stages_init "$build_root/test-logs"
  echo "test.sh: $jobs processors; each stage's log in $logs"

  # The Windows tests start and stop the prefixes' wineservers themselves (ctest
  # fixtures); the trap stops them only when the run is cut short.
  trap 'for p in "$windows/wineprefix" "$windows/wineprefix-b"; do "$here/tests/wine/wine-prefix.sh" stop "$p"; done' EXIT

  local status=0 native_pid windows_pid builds_pid
  native_lane & native_pid=$!
  windows_lane & windows_pid=$!
  sanitizer_builds & builds_pid=$!
  wait $native_pid || status=1
  wait $windows_pid || status=1
  wait $builds_pid || status=1
  stages_report || status=1
  return $status
}

# The sanitizer builds make only what their tests run (tools/test_targets.py),
# at a lower priority: they fill the time the other lanes wait on tests and Wine.
targeted_build() {  # ID BUILD-DIR [ctest selection] [-- more targets]
  local id=$1 dir=$2 targets select=() more=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do select+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; more=("$@"); }
  if ! targets=$("$here/tools/test_targets.py" "$dir" "${select[@]}" 2>&1); then
    say build "FAILED $id: $targets"
    not_run build "$id"
    return 1
  fi
  stage_nice=5 build_stage build "$id" "$dir" --target $targets "${more[@]}"
}

# The native tests once more under sanitizers, less the window and package
# tests; ThreadSanitizer only where threads meet.
asan_select=(-E '^(gui_|package_|xlib_diff_)')
tsan_select=(-R '^(hash_pipeline_test|digest_manifest_test|update_threads_test|framework_service_test|archive_convert_cli|kvarn_threads|kvarn_threads_runs)$')

# The builds the native lane's later stages run, from the start and beside the
# other builds and tests: each stage marks its end, which those stages wait for.
sanitizer_builds() {
  set +e
  local status=0
  # AddressSanitizer and UndefinedBehaviorSanitizer with clang, whose UBSan
  # builds four times faster than GCC's (and runs faster). The same build makes
  # the fuzz targets: the product compiled once for both.
  if configure_stage build configure-asan "$asan" -DCMAKE_BUILD_TYPE=Debug -DTS_SANITIZE=address,undefined \
    -DTS_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; then
    targeted_build build-asan "$asan" "${asan_select[@]}" -- fuzzers || status=1
  else
    not_run build build-asan
    status=1
  fi
  # kvarn_threads there takes its one-thread runs from the native build (the native lane builds it first).
  if configure_stage build configure-tsan "$tsan" -DCMAKE_BUILD_TYPE=Debug -DTS_SANITIZE=thread \
    -DTS_REFERENCE_KVARN="$native/app/kvarn"; then
    targeted_build build-tsan "$tsan" "${tsan_select[@]}" || status=1
  else
    not_run build build-tsan
    status=1
  fi
  return $status
}

# Two lanes of tests side by side. The Windows tests spend much of their time
# waiting on Wine and on the window tests, which take the Wine desktop one at a
# time, so that lane starts its tests as early as it can: its build beside the
# native one (its window tests drive the Windows build with native helpers).
# The sanitizer tests and the fuzz runs come after the native tests, their
# builds ready by then.
windows_lane() {
  set +e
  configure_stage windows configure-win "$windows" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DTS_NATIVE_TREESEAL="$native/app/treeseal" ||
    { not_run windows build-windows test-windows; return 1; }
  build_stage windows build-windows "$windows" || { not_run windows test-windows; return 1; }
  needs windows test-windows build-native || return 1
  ctest_stage windows test-windows "$windows"
}

native_lane() {
  set +e
  local status=0
  # The compiler cache lets package_readme_install's clone reuse this build's product objects.
  configure_stage native configure-nat "$native" -DCMAKE_BUILD_TYPE=Release -DTS_COMPILER_CACHE="$build_root/ccache" ||
    { not_run native build-native; return 1; }
  build_stage native build-native "$native" || return 1
  ctest_stage native test-native "$native" || status=1

  if needs native test-asan build-asan; then
    # kvarn's race tests preload a shim of their own, so ASan cannot come first.
    ASAN_OPTIONS=verify_asan_link_order=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TS_CASE_TIMEOUT=300 \
      LSAN_OPTIONS=suppressions="$here/tests/sanitizers/lsan.supp" \
      ctest_stage native test-asan "$asan" "${asan_select[@]}" || status=1
  else
    status=1
  fi
  if needs native test-tsan build-tsan; then
    TSAN_OPTIONS=halt_on_error=1 ctest_stage native test-tsan "$tsan" "${tsan_select[@]}" || status=1
  else
    status=1
  fi
  # Each corpus and 3 seconds more.
  if needs native fuzz build-asan; then
    stage_nice=5 fuzz_stage native fuzz --in "$asan" -j "$jobs" 3 || status=1
  else
    status=1
  fi
  return $status
}

# On the one line bash has read: nothing after it is read, even if the file changed meanwhile.
main "$@"; exit
