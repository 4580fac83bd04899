#pragma once
#include <string>

// printf-style formatting into a string, cut at 8191 characters.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
