#pragma once

// Makes the display layer safe for the service thread (XInitThreads).
void gui_init_threads();

// Opens the main window and runs until it closes; returns the exit status.
int gui_main();
