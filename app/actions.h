#pragma once
#include <string>
#include <vector>

#include "app/result.h"

// What the buttons and entries of the main window do. Nothing here draws:
// the callers redraw with draw_all().

enum class Action { create, verify, update };
// "create", "verify" or "update": the console's word, also the status line's.
const char* action_word(Action a);

// The exclude entry's patterns: split at every comma not after a backslash,
// blanks around each trimmed, empty ones dropped. "\," stays in the pattern,
// where it matches a comma.
std::vector<std::string> exclude_patterns(const std::string& text);

// The command line of an action from the entries' texts and the toggles;
// false, with the usage error shown, when there is nothing to run.
bool action_command(Action a, std::vector<std::string>* args);
// Shows a run's result; the status line says "<word>: rc N" or "<word>: cancelled".
void show_action_result(const char* word, const Result& r, bool cancelled);
// An action with the entries' texts, on this thread.
void run_action(Action a);
void run_selftest_action();
// Prints r to the console streams and puts it into the view, status and summary labels.
void show_result(const Result& r, const std::string& status);
void show_mock(const char* status);
void set_summary(const std::string& text);
