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
#
# The window tests need the prefix's desktop process (explorer) alive for the
# whole run. It binds to the X server of the program that starts it and dies
# with that server, after which no program of the prefix can make a window
# until the wineserver restarts; and it also ended between tests, when no program
# was left on the desktop. So start it here on an X server of its own that lives
# as long as the wineserver, and keep one program on the desktop.
set -u
action=$1
export WINEPREFIX="${TS_WINEPREFIX:-$2}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid_file="$WINEPREFIX/desktop-xvfb.pid"
program_pid_file="$WINEPREFIX/desktop-program.pid"
# The desktop's X server by name: Wine's clipboard meets the X selections
# there, so the window tests read and set it with xclip on that display.
display_file="$WINEPREFIX/desktop-display"

stop_desktop_display() {
  if [ -f "$xvfb_pid_file" ]; then
    kill "$(cat "$xvfb_pid_file")" 2>/dev/null
    rm -f "$xvfb_pid_file"
  fi
  rm -f "$display_file"
}

# Without Xvfb there are no window tests, and the desktop is not needed. With it,
# a desktop that does not come up fails the start: the window tests would
# otherwise find no desktop and say nothing of why.
start_desktop_display() {
  unset DISPLAY
  command -v Xvfb >/dev/null 2>&1 || return 0
  stop_desktop_display
  fifo="$WINEPREFIX/desktop-xvfb.fifo"
  rm -f "$fifo"
  mkfifo "$fifo" || return 1
  setsid Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$fifo" </dev/null >/dev/null 2>&1 &
  echo $! >"$xvfb_pid_file"
  read -r number <"$fifo"
  rm -f "$fifo"
  [ -n "$number" ] || return 1
  export DISPLAY=":$number"
  echo "$DISPLAY" >"$display_file"
}

# The program kept on the desktop starts in the background. One still starting when
# the server is stopped (a start right after a start, as under ctest --repeat) finds
# no server and starts one of its own, which lives as long as the program does, and
# `wineserver -w` then waited for ever. So it is ended first, by its process id, if
# /proc shows it is still a program of this prefix.
stop_desktop_program() {
  [ -f "$program_pid_file" ] || return 0
  pid=$(cat "$program_pid_file")
  rm -f "$program_pid_file"
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
    kill -KILL "$pid" 2>/dev/null
  fi
}

# Stops the prefix's server and waits for it to end, a bounded time: should a
# server come up again meanwhile (a client that was starting), it is stopped again.
stop_server() {
  stop_desktop_program
  for _ in 1 2 3 4 5; do
    wineserver -k </dev/null >/dev/null 2>&1
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1
    case $? in
    0) return 0 ;;
    124) ;;  # still running, or running again
    *)
      wineserver -w </dev/null >/dev/null  # it says why (a prefix that is not an absolute path, ...)
      return 1
      ;;
    esac
  done
  echo "the wineserver of $WINEPREFIX did not end" >&2
  return 1
}

case $action in
start)
  mkdir -p "$WINEPREFIX" || exit 1
  # A server left from an earlier run may not be persistent: replace it.
  stop_server || exit 1
  if ! setarch -R wineserver -p </dev/null >/dev/null 2>&1; then
    echo "cannot start wineserver for $WINEPREFIX" >&2
    exit 1
  fi
  if ! start_desktop_display; then
    echo "cannot start the X server of the Wine desktop for $WINEPREFIX" >&2
    exit 1
  fi
  if ! setarch -R wineboot -i </dev/null >/dev/null 2>&1; then
    echo "wineboot failed for $WINEPREFIX" >&2
    exit 1
  fi
  if [ -n "${DISPLAY:-}" ]; then
    setsid setarch -R wine notepad.exe </dev/null >/dev/null 2>&1 &
    echo $! >"$program_pid_file"
  fi
  ;;
stop)
  status=0
  stop_server || status=1
  stop_desktop_display
  exit $status
  ;;
*)
  echo "usage: wine-prefix.sh start|stop PREFIX" >&2
  exit 2
  ;;
esac
exit 0
