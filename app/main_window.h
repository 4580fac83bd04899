#pragma once
// The main window: gui_main (app/gui.h) opens it and runs its event loop.

#include <string>

// Where the view's Ctrl+C puts the selected text.
void copy_to_clipboard(const std::string& text);

// Clears the window, draws every widget, flushes and takes the retained snapshot.
void draw_all();

// Everything gui_main does before its loop; false (message printed) without a display.
bool gui_setup();
// Runs until the window manager's close request; returns the exit status.
int gui_run_loop();
