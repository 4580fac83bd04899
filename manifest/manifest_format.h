#pragma once
// The manifest line format, shared by create, verify and the self-test.
#include <cstdio>
#include <string>

// A name that holds a newline cannot be written as one entry line.
bool name_fits_line(const char* name);
std::string unlistable_name_message(const std::string& full_path);

// Reads one physical line, any length, without its newline; false at the end.
bool read_manifest_line(FILE* f, std::string* line);

// Splits an entry line into hash and path; false for comments and lines without both.
bool parse_manifest_line(const std::string& line, std::string* hash, std::string* path);
