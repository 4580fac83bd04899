#pragma once
// The manifest line format, shared by create, verify and the self-test.
#include <cstdio>
#include <string>
#include <vector>

// A name that holds a newline cannot be written as one entry line.
bool name_fits_line(const char* name);
std::string unlistable_name_message(const std::string& full_path);

// A manifest's lines, read by length: a NUL byte is an ordinary character.
// A manifest whose first line ends in CR LF (as the Windows build writes it)
// is read as CR LF throughout: the one CR before each LF is dropped. Any other
// manifest keeps every byte but the LF, so a name that ends in CR survives.
struct ManifestLines {
    explicit ManifestLines(FILE* in) : f(in) {}
    FILE* f;
    std::vector<char> buf = std::vector<char>(65536);
    size_t pos = 0, end = 0;
    bool first = true, crlf = false;
};

// One line, any length, without its line ending; false at the end.
bool read_manifest_line(ManifestLines& in, std::string* line);

// Splits an entry line into hash and path; false for comments and lines without both.
bool parse_manifest_line(const std::string& line, std::string* hash, std::string* path);
