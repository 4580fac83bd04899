#pragma once
// How the process receives its command line and reaches its console.
#include <string>
#include <vector>

// The command line as UTF-8 words, argv[0] first; false after printing a
// message when a word has no UTF-8 form.
bool app_arguments(int argc, char** argv, std::vector<std::string>* out);

// Output is UTF-8 bytes; where a stream is a console, make the console show them as text.
void app_console_utf8();
