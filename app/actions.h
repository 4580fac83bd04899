#pragma once
#include <string>

#include "app/result.h"

// What the buttons and entries of the main window do. Nothing here draws:
// the callers redraw with draw_all().

// Create (true) or Verify (false) with the two entries' texts.
void run_action(bool create);
void run_selftest_action();
// Prints r to the console streams and puts it into the view, status and summary labels.
void show_result(const Result& r, const std::string& status);
void show_mock(const char* status);
void set_summary(const std::string& text);
