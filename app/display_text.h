#pragma once
#include <string>

// Text safe to draw: ANSI control sequences dropped, tab and line feed kept,
// every other byte outside printable ASCII shown as "?".
std::string sanitize_display(const std::string& s);

// s without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string trim(const std::string& s);

// The last non-empty line of text (trailing line feeds ignored), cut to 110 bytes.
std::string summary_line(const std::string& text);
