/*
 * Prepares text for the window's labels and view. sanitize_display drops escape sequences and puts
 * "?" for what cannot be shown, and summary_line uses it before picking the last line that has
 * text. trim cuts blanks off both ends.
 */
#include "app/display_text.h"

#include <cctype>

#include "toolkit/utf8.h"

std::string sanitize_display(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 27 && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && !std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
            i = j;  // the letter ends the sequence; past the end drops the rest
            continue;
        }
        if (c == '\t' || c == '\n' || (c >= 32 && c <= 126)) {
            out += static_cast<char>(c);
            continue;
        }
        const xf::Decoded d = xf::utf8_decode(s, i);
        // A failed decode gives U+FFFD with length 1, while a real U+FFFD in the text takes three
        // bytes and is kept.
        const bool valid = !(d.cp == 0xfffd && d.len == 1);
        if (valid && d.cp >= 0xa0) out.append(s, i, d.len);
        else out += '?';  // one for a whole control character, one for each stray byte
        // The loop's own ++i adds the last byte.
        i += d.len - 1;
    }
    return out;
}

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

std::string summary_line(const std::string& text) {
    std::string s = sanitize_display(text);
    size_t last = s.find_last_not_of('\n');
    if (last == std::string::npos) return "";
    size_t nl = s.rfind('\n', last);
    size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string line = s.substr(start, last - start + 1);
    if (line.size() > 110) {
        // The limit is in bytes. Only whole characters are kept, so a two-byte one starting at
        // byte 109 is dropped and the line ends at 109.
        size_t cut = 0;
        while (xf::utf8_next(line, cut) <= 110) cut = xf::utf8_next(line, cut);
        line.resize(cut);
    }
    return line;
}
