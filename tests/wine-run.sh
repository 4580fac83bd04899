#!/bin/sh
# Runs a Windows test program under Wine in a prefix private to the build.
# TS_WINEPREFIX names the prefix; by default it sits beside the program.
prog=$1
shift
if [ -z "${TS_WINEPREFIX:-}" ]; then
  TS_WINEPREFIX=$(cd "$(dirname "$prog")" && pwd)/wineprefix
  d=$(dirname "$TS_WINEPREFIX")
  while [ "$d" != / ]; do
    if [ -f "$d/CMakeCache.txt" ]; then TS_WINEPREFIX=$d/wineprefix; break; fi
    d=$(dirname "$d")
  done
fi
# Wine turns the Unix command line into the wide one through the locale's code
# page: a UTF-8 locale keeps every character of a name.
export LC_ALL=C.UTF-8
export WINEPREFIX="$TS_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Without Wine's preloader (Debian ships none) the loader sits at a fixed low
# address and the kernel puts its heap at a random place up to 1 GiB above it;
# about one start in a thousand the heap covers the page Wine must map at
# 0x7ffe0000 and the program dies before main with status 1 and no output.
# Without address randomisation the heap starts right after the loader.
exec setarch -R wine "$prog" "$@"
