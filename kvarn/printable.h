#pragma once
// How kvarn shows a member name; the wrapper's rows use the same form.
#include <cstdio>
#include <string>

namespace kvarn {

// name with control characters and backslashes escaped (\n, \t, \033, \\), so
// that a listing line or message cannot be forged or reach the terminal raw.
inline std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char oct[5];
            snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace kvarn
