#pragma once
#include "xwin32/xlib.h"

// Starts the service thread when a screenshot or a CSV log was asked for: wake-up pipe,
// log, SIGTERM/SIGINT handlers, then one detached thread. Otherwise does nothing.
void pv_start_common(Display* dpy, Window window);

// Body of the service thread; ends the process with pv_exit_now.
[[noreturn]] void pv_common_thread(Display* dpy, Window window);
