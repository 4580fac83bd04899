#pragma once
#include <string>
#include <vector>

// What every command, the self-test and every window action produce.
struct Result {
    std::string text;                 // standard-output text, complete lines
    std::vector<std::string> errors;  // standard-error lines, without newline
    int rc = 0;                       // 0 success, 1 ran and failed, 2 usage
};

// Writes text to stdout, then each error line to stderr.
void print_result(const Result& r);

// The fixed result behind --logic mock and "Show example data".
Result example_result();
