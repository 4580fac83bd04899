#pragma once
#include <string>

// Text safe to draw: ANSI control sequences dropped, tab and line feed kept,
// characters of valid UTF-8 kept; every other control character and every
// byte that is not part of valid UTF-8 shown as "?".
std::string sanitize_display(const std::string& s);

// s without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string trim(const std::string& s);

// The last non-empty line of text (trailing line feeds ignored), cut to at
// most 110 bytes, between characters.
std::string summary_line(const std::string& text);
