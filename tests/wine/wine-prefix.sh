#!/bin/sh
# Starts or stops the Wine prefix the Windows tests run in: wine-prefix.sh start|stop PREFIX
# (TS_WINEPREFIX, when set, names the prefix instead, as for wine-run.sh).
#
# start: one persistent wineserver for the prefix, then wineboot, so every test
# program connects to a running server. Without it each start may spawn a
# server that exits as soon as its last client does, and a test starting at
# that moment can fail; and the server with its service processes would
# inherit the first test's output pipe and keep ctest waiting for ever.
# Everything started here has its standard streams on /dev/null for that reason,
# and runs without address randomisation as wine-run.sh explains.
set -u
action=$1
export WINEPREFIX="${TS_WINEPREFIX:-$2}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
start)
  mkdir -p "$WINEPREFIX" || exit 1
  # A server left from an earlier run may not be persistent: replace it.
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  if ! setarch -R wineserver -p </dev/null >/dev/null 2>&1; then
    echo "cannot start wineserver for $WINEPREFIX" >&2
    exit 1
  fi
  if ! setarch -R wineboot -i </dev/null >/dev/null 2>&1; then
    echo "wineboot failed for $WINEPREFIX" >&2
    exit 1
  fi
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  ;;
*)
  echo "usage: wine-prefix.sh start|stop PREFIX" >&2
  exit 2
  ;;
esac
exit 0
