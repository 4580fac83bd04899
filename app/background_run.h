#pragma once
// One action at a time on a thread of its own, so the window's loop goes on
// painting and taking input while it runs. A second thread wakes the loop
// (xf::wake_loop: a ClientMessage of type background_tick_atom() from
// xf::next_event) every tick_ms while the run goes on, and the run's own thread
// once when it has ended; the loop reads the progress, or takes the result, then.
#include <functional>

#include "app/result.h"
#include "xwin32/xlib.h"

// False when a run is going on already.
bool background_start(Display* dpy, Window window, std::function<Result()> work, int tick_ms = 100);
// True from background_start until background_take has taken the result.
bool background_running();
// The ended run's result (the threads are joined); false while it still runs.
bool background_take(Result* out);
// Blocks until the run ends, then takes its result as background_take does.
void background_wait(Result* out);
Atom background_tick_atom(Display* dpy);
