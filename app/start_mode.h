#pragma once

// What the process does, chosen from the application arguments left after the
// common options (rest[0] is the program name).
enum class StartMode { archiver, scripted, console, window, usage };

// display_set: DISPLAY exists (any value, the empty one included).
// window_exe: the executable built for the window subsystem, which has no console
// to print usage to and opens the window as if DISPLAY were set.
StartMode start_mode(int n, char* const* rest, bool display_set, bool window_exe);

// True only in the window-subsystem executable (entry_console.cpp / entry_window.cpp).
bool entry_is_window_exe();
