#pragma once
// How the process receives its command line and reaches its console.
#include <cstdio>
#include <string>
#include <vector>

// The command line as UTF-8 words, argv[0] first; false after printing a
// message when a word has no UTF-8 form.
bool app_arguments(int argc, char** argv, std::vector<std::string>* out);

// Output is UTF-8 bytes; where a stream is a console, make the console show them as text.
void app_console_utf8();

// Writes UTF-8 text to stdout or stderr: the bytes as they are to a pipe or a file,
// the characters they stand for to a console.
void app_write(std::FILE* stream, const std::string& text);
