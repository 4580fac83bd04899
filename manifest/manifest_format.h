#pragma once
// The manifest line format, shared by create, verify and the self-test.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A name that holds a newline cannot be written as one entry line.
bool name_fits_line(const char* name);
std::string unlistable_name_message(const std::string& full_path);

// A manifest's lines, read by length: a NUL byte is an ordinary character.
// A manifest whose first line ends in CR LF (as the Windows build writes it)
// is read as CR LF throughout: the one CR before each LF is dropped. Any other
// manifest keeps every byte but the LF, so a name that ends in CR survives.
//
// A line is a view into the reader's buffer. By default the buffer is reused
// and a view lasts until the next read; with keep_lines every block read stays
// (the file whole, plus at most a block), so all views last as long as the reader.
struct ManifestLines {
    explicit ManifestLines(FILE* in, size_t block_size = 65536, bool keep_lines = false)
        : f(in), block(block_size), keep(keep_lines) {}
    FILE* f;
    size_t block;
    bool keep;
    std::vector<std::unique_ptr<char[]>> blocks;  // the current one last
    size_t cap = 0, pos = 0, end = 0;
    bool eof = false, first = true, crlf = false;
};

// One line, any length, without its line ending; false at the end.
bool read_manifest_line(ManifestLines& in, std::string_view* line);

// Splits an entry line into hash and path, views into the line; false for
// comments and lines without both.
bool parse_manifest_line(std::string_view line, std::string_view* hash, std::string_view* path);
