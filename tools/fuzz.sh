#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in a build folder of their
# own and runs each over its seed corpus, then SECONDS more of fuzzing.
#   tools/fuzz.sh [--in BUILD] [-j JOBS] [SECONDS [TARGET...]]   (test.sh: 3 seconds each)
#   tools/fuzz.sh --build                             only builds them, the output on stdout
# --in takes the targets of BUILD, a build configured with TS_FUZZ on (test.sh's
# ASan build makes them beside its tests), instead of configuring build/fuzz.
# Runs of a minute or more keep the inputs the fuzzer finds interesting in
# BUILD/fuzz/corpus/TARGET for the next long run (short ones start from the
# seeds alone, so test.sh takes the same time every run); a finding stops that
# target and is copied to BUILD/fuzz/findings.
set -euo pipefail

# All in one function, read whole before it runs: editing this file during a
# long run cannot change what the run does next.
main() {
  here=$(cd "$(dirname "$0")/.." && pwd)
  jobs=1 build_only=false given=""
  if [ "${1:-}" = --build ]; then build_only=true; shift; fi
  if [ "${1:-}" = --in ]; then given=$2; shift 2; fi
  if [ "${1:-}" = -j ]; then jobs=$2; shift 2; fi
  seconds=${1:-3}
  [ $# -gt 0 ] && shift
  source "$here/tools/packages.sh"
  "$here/tools/ensure_packages.sh" "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

  # Kept inputs and findings stay in build/fuzz whichever build made the targets.
  kept_root="${TS_BUILD_DIR:-$here/build}/fuzz"
  build=$kept_root
  if [ -n "$given" ]; then
    build=$given
    if ! grep -q '^TS_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
      echo "error: $build is not a build configured with TS_FUZZ=ON" >&2
      exit 1
    fi
  else
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DTS_FUZZ=ON -DTS_TESTS=OFF >/dev/null
  fi
  if $build_only; then
    exec cmake --build "$build" --target fuzzers -j "$(nproc)"
  fi
  mkdir -p "$kept_root"
  if ! cmake --build "$build" --target fuzzers -j "$(nproc)" >"$kept_root/build.log" 2>&1; then
    tail -n 40 "$kept_root/build.log" >&2
    echo "error: the fuzz targets do not build (log: $kept_root/build.log)" >&2
    exit 1
  fi

  targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then
    for d in "$here"/tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
  fi
  work=$(mktemp -d /tmp/ts-fuzz-run-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$kept_root/findings"

  # One target; its status file says ok or fail, its log holds libFuzzer's final stats.
  run_one() {
    local t=$1 log="$work/$t.log" kept="$kept_root/corpus/$t"
    [ "$seconds" -ge 60 ] || kept="$work/new-$t"
    mkdir -p "$kept" "$work/tmp-$t"
    if TMPDIR="$work/tmp-$t" "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/$t-" \
        "$kept" "$here/tests/fuzz/corpus/$t" >"$log" 2>&1; then
      echo ok >"$work/$t.status"
    else
      echo fail >"$work/$t.status"
      cp "$work/$t"-* "$kept_root/findings/" 2>/dev/null || true
    fi
  }

  for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$t" &
  done
  wait

  status=0
  for t in "${targets[@]}"; do
    log="$work/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    corpus=$(sed -n 's/^#[0-9]*[[:space:]]*DONE .*corp: \([0-9]*\).*/\1/p' "$log")
    if [ "$(cat "$work/$t.status")" = ok ]; then
      printf 'fuzz_%-10s ok    %10s runs %8s/s  corpus %s\n' "$t" "${execs:-?}" "${rate:-?}" "$corpus"
    else
      status=1
      printf 'fuzz_%-10s FOUND (input kept in %s)\n' "$t" "$kept_root/findings"
      grep -E 'ERROR|finding|SUMMARY|Test unit written' "$log" | head -n 20 | sed 's/^/  /'
    fi
  done
  exit $status
}

# On the one line bash has read: nothing after it is read, even if the file changed meanwhile.
main "$@"; exit
