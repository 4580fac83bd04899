#!/usr/bin/env bash
# Times the window under one private Xvfb: start to first complete frame, one full
# redraw (draw_all) in the flat look, the card look and the card look without caches,
# and one XFlush with nothing new to show; the Linux build and, when built, the Windows
# build under Wine, side by side in one run.
# usage: bench/gui_bench.sh [NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR [BEFORE_NATIVE [BEFORE_WINDOWS]]]]
#   GUI_BENCH_ROUNDS=N: runs of each build and case, in turns (default 3)
#   (defaults build/native and build/windows; needs the gui_bench targets built).
# With the build folders of an earlier commit as BEFORE_*, each build is timed
# beside its earlier self and the ratio of the draw_all medians is printed. The
# "the 12 as before" rows time this build drawing only the twelve widgets the
# earlier window had, at its places, against the earlier build's whole draw_all.
# The last line times wheel steps through a 100,000-line result (builds that have it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath -m "${1:-$here/build/native}")
windows=$(realpath -m "${2:-$here/build/windows}")
bins=("$native/tests/gui/gui_bench")
[ -x "${bins[0]}" ] || { echo "build gui_bench first: cmake --build $native --target gui_bench" >&2; exit 1; }
before_native=${3:+$(realpath -m "$3")}
before_windows=${4:+$(realpath -m "$4")}
[ -n "$before_native" ] && [ -x "$before_native/tests/gui/gui_bench" ] && bins+=("$before_native/tests/gui/gui_bench")

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null & echo "$!")
read -r xpid <&3
read -r -t 20 disp <&3 || { echo "Xvfb did not start" >&2; exit 1; }
stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  kill "$xpid" 2>/dev/null || true
}
trap stop EXIT
export DISPLAY=":$disp"

if [ -f "$windows/tests/gui/gui_bench.exe" ]; then
  bins+=("$windows/tests/gui/gui_bench.exe")
  [ -n "$before_windows" ] && [ -f "$before_windows/tests/gui/gui_bench.exe" ] &&
    bins+=("$before_windows/tests/gui/gui_bench.exe")
  # A prefix of its own, whose desktop lives on this server for the whole run
  # (see tests/wine/wine-prefix.sh), and one wineserver so starts stay quick.
  export WINEPREFIX="$windows/wineprefix-bench" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -k >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true
  wineboot -i >/dev/null 2>&1 || true
  setsid wine notepad.exe </dev/null >/dev/null 2>&1 &
fi

run() {  # label, env assignments..., -- , args...
  local label=$1; shift
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  declare -A all mins skip
  # In turns, build after build, so a change in the machine's load falls on all alike.
  for ((i = 1; i <= rounds; i++)); do
    for bin in "${bins[@]}"; do
      local who=linux
      local cmd=("$bin")
      case $bin in *.exe) who="wine "; cmd=(wine "$bin") ;; esac
      # An empty BEFORE_* must not match: "/"* would take every build for an earlier one.
      local before=no
      [ -n "$before_native" ] && case $bin in "$before_native"/*) before=yes ;; esac
      [ -n "$before_windows" ] && case $bin in "$before_windows"/*) before=yes ;; esac
      [ $before = yes ] && who="$who(before)"
      [ -n "${skip[$who]:-}" ] && continue
      line=$(env -u PAVO_THEME -u PAVO_RENDER_MODE -u PAVO_ROUNDED -u PAVO_NO_CACHE "${envs[@]}" \
        "${cmd[@]}" "$@" 2>/dev/null | grep "^first_frame\|^wheel_step" || true)
      if [ -z "$line" ]; then
        echo "  $label $who: not measured (this build has no such option)"
        skip[$who]=1
        continue
      fi
      echo "  $label $who run $i: ${line//$'\n'/ | }"
      all[$who]+="$(echo "$line" | sed -n 's/.*draw_all_ms median \([0-9.]*\).*/\1/p') "
      mins[$who]+="$(echo "$line" | sed -n 's/.*draw_all_ms .* min \([0-9.]*\) xflush.*/\1/p') "
    done
  done
  declare -A med low
  for who in "${!all[@]}"; do
    med[$who]=$(printf '%s\n' ${all[$who]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    low[$who]=$(printf '%s\n' ${mins[$who]} | sort -g | head -1)
  done
  for who in "linux" "wine "; do
    if [ -n "${med[$who]:-}" ] && [ -n "${med[$who(before)]:-}" ]; then
      echo "  $label $who draw_all median of medians ${med[$who]} ms, before ${med[$who(before)]} ms, ratio" \
        "$(awk -v a="${med[$who]}" -v b="${med[$who(before)]}" 'BEGIN { printf "%.2f", a / b }');" \
        "fastest frame ${low[$who]} ms, before ${low[$who(before)]} ms, ratio" \
        "$(awk -v a="${low[$who]}" -v b="${low[$who(before)]}" 'BEGIN { printf "%.2f", a / b }')"
    fi
  done
}

rounds=${GUI_BENCH_ROUNDS:-3}
echo "gui_bench on $DISPLAY (frames of 760x560), $rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run "flat look           " -- --frames 200
run "card look (nord)    " -- --theme nord --frames 200
run "card look, no caches" PAVO_NO_CACHE=1 -- --theme nord --frames 200
run "card look (light)   " -- --theme github-light --frames 200
# Like for like: this build draws the twelve widgets the earlier window had, where it
# had them; an earlier build ignores the variable and its draw_all draws the same.
run "card, the 12 as before" GUI_BENCH_COMMON=1 -- --theme nord --frames 200
run "light, the 12 as before" GUI_BENCH_COMMON=1 -- --theme github-light --frames 200
run "wheel, 100,000 lines " -- --theme nord --frames 100 --wheel-lines 100000
