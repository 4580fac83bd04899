#pragma once
#include <string>
#include <vector>

#include "app/result.h"

// What the buttons and entries of the main window do. Nothing here draws:
// the callers redraw with draw_all().

// The command line of Create (true) or Verify (false) from the two entries' texts;
// false, with the usage error shown, when there is nothing to run.
bool action_command(bool create, std::vector<std::string>* args);
// Shows a run's result; the status line says "<word>: rc N" or "<word>: cancelled".
void show_action_result(const char* word, const Result& r, bool cancelled);
// Create (true) or Verify (false) with the two entries' texts, on this thread.
void run_action(bool create);
void run_selftest_action();
// Prints r to the console streams and puts it into the view, status and summary labels.
void show_result(const Result& r, const std::string& status);
void show_mock(const char* status);
void set_summary(const std::string& text);
