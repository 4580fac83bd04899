#pragma once
// UTF-8 as the toolkit edits and draws it: positions are byte offsets that
// always sit on a character's first byte.
#include <cstdint>
#include <string>
#include <string_view>

namespace xf {

// The code point at s[i] and its length in bytes; a byte that starts no valid
// sequence (stray, overlong, surrogate, cut short) is one character of its own,
// reported as U+FFFD with length 1.
struct Decoded {
    uint32_t cp;
    int len;
};
Decoded utf8_decode(std::string_view s, size_t i);

// The next and the previous character boundary (clamped to 0 and s.size()).
size_t utf8_next(std::string_view s, size_t i);
size_t utf8_prev(std::string_view s, size_t i);

// Number of characters in s.
size_t utf8_count(std::string_view s);

// The UTF-8 bytes of cp (U+FFFD for a surrogate or a value past U+10FFFF).
void utf8_append(std::string& out, uint32_t cp);

// Latin-1 bytes as UTF-8, and UTF-8 as Latin-1 with "?" for what it cannot hold.
std::string latin1_to_utf8(std::string_view s);
std::string utf8_to_latin1(std::string_view s);

// Text for a one-line entry: control characters (line ends, tabs, C1) dropped,
// invalid bytes dropped, every valid character kept.
std::string utf8_one_line(std::string_view s);

}  // namespace xf
