#!/usr/bin/env bash
# Times the window under a private Xvfb: start to first complete frame, and one full
# redraw (draw_all) in the flat look, the card look, and the card look without caches.
# usage: bench/gui_bench.sh [BUILD_DIR]   (default build/native; needs the gui_bench target built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}
bin="$build/tests/gui/gui_bench"
[ -x "$bin" ] || { echo "build gui_bench first: cmake --build $build --target gui_bench" >&2; exit 1; }

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "$!")
read -r xpid <&3
read -r -t 20 disp <&3 || { echo "Xvfb did not start" >&2; exit 1; }
trap 'kill $xpid 2>/dev/null || true' EXIT
export DISPLAY=":$disp"

run() {  # label, env assignments..., -- , args...
    local label=$1; shift
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    for i in 1 2 3; do
        line=$(env -u PAVO_THEME -u PAVO_RENDER_MODE -u PAVO_ROUNDED -u PAVO_NO_CACHE "${envs[@]}" "$bin" "$@" | grep "^first_frame")
        echo "  $label run $i: $line"
    done
}

echo "gui_bench on $DISPLAY (frames of 760x560)"
run "flat look           " -- --frames 200
run "card look (nord)    " -- --theme nord --frames 200
run "card look, no caches" PAVO_NO_CACHE=1 -- --theme nord --frames 200
run "card look (light)   " -- --theme github-light --frames 200
