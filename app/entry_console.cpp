/*
 * Tells main that this executable is not the window one.
 */
#include "app/start_mode.h"

bool entry_is_window_exe() { return false; }
