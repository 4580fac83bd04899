#!/usr/bin/env bash
# Times the window under one private Xvfb: start to first complete frame, one full
# redraw (draw_all) in the flat look, the card look and the card look without caches,
# and one XFlush of the 760x560 window; the Linux build and, when built, the Windows
# build under Wine, side by side in one run.
# usage: bench/gui_bench.sh [NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR]]
#   (defaults build/native and build/windows; needs the gui_bench targets built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath -m "${1:-$here/build/native}")
windows=$(realpath -m "${2:-$here/build/windows}")
bins=("$native/tests/gui/gui_bench")
[ -x "${bins[0]}" ] || { echo "build gui_bench first: cmake --build $native --target gui_bench" >&2; exit 1; }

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
  for bin in "${bins[@]}"; do
    local who=linux
    local cmd=("$bin")
    case $bin in *.exe) who="wine "; cmd=(wine "$bin") ;; esac
    for i in 1 2 3; do
      line=$(env -u PAVO_THEME -u PAVO_RENDER_MODE -u PAVO_ROUNDED -u PAVO_NO_CACHE "${envs[@]}" \
        "${cmd[@]}" "$@" | grep "^first_frame")
      echo "  $label $who run $i: $line"
    done
  done
}

echo "gui_bench on $DISPLAY (frames of 760x560)"
run "flat look           " -- --frames 200
run "card look (nord)    " -- --theme nord --frames 200
run "card look, no caches" PAVO_NO_CACHE=1 -- --theme nord --frames 200
run "card look (light)   " -- --theme github-light --frames 200
