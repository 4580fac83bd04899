/*
 * The first argument alone picks the mode, and an unknown word means console; without arguments
 * the display or executable kind decides.
 */
#include "app/start_mode.h"

#include <cstring>

StartMode start_mode(int n, char* const* rest, bool display_set, bool window_exe) {
    if (n >= 2 && std::strcmp(rest[1], "--kvarn") == 0) return StartMode::archiver;
    if (n >= 2 && std::strcmp(rest[1], "--logic") == 0) return StartMode::scripted;
    if (n >= 2) return StartMode::console;
    return display_set || window_exe ? StartMode::window : StartMode::usage;
}
