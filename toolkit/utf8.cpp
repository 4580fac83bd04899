/*
 * Converts between UTF-8 bytes and code points, and steps through text by whole characters.
 * Reading goes through utf8_decode: utf8_next adds the length it reports, utf8_prev tries earlier
 * starts with it, and the Latin-1 and one-line conversions loop over it. That length is at least 1
 * even for bad input, so those loops always advance and end. utf8_append is the encoder, which
 * latin1_to_utf8 feeds one byte at a time.
 */
#include "toolkit/utf8.h"

namespace xf {

Decoded utf8_decode(std::string_view s, size_t i) {
    constexpr Decoded kBad{0xfffd, 1};
    if (i >= s.size()) return kBad;
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    int len = 0;
    uint32_t cp = 0, min = 0;
    // c0, c1 and f5 to ff can start no valid sequence and fall through to kBad, as do stray
    // continuation bytes 80 to bf. min is the smallest code point that needs this length.
    if (b0 >= 0xc2 && b0 <= 0xdf) len = 2, cp = b0 & 0x1f, min = 0x80;
    else if (b0 >= 0xe0 && b0 <= 0xef) len = 3, cp = b0 & 0x0f, min = 0x800;
    else if (b0 >= 0xf0 && b0 <= 0xf4) len = 4, cp = b0 & 0x07, min = 0x10000;
    else return kBad;
    if (i + len > s.size()) return kBad;
    for (int k = 1; k < len; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return kBad;
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        cp = (cp << 6) | (b & 0x3f);
    }
    // The lead byte alone does not rule out overlong forms: e0 80 80 gives 0, below the min of
    // 0x800.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return kBad;
    return {cp, len};
}

size_t utf8_next(std::string_view s, size_t i) {
    if (i >= s.size()) return s.size();
    return i + utf8_decode(s, i).len;
}

// Walks back over at most three continuation bytes to a start whose
// sequence reaches exactly to i; otherwise the byte before i stands alone.
size_t utf8_prev(std::string_view s, size_t i) {
    if (i == 0) return 0;
    if (i > s.size()) return s.size();
    for (size_t back = 2; back <= 4 && back <= i; ++back) {
        const size_t start = i - back;
        const Decoded d = utf8_decode(s, start);
        if (d.len == static_cast<int>(back)) return start;
        if ((static_cast<unsigned char>(s[start]) & 0xc0) != 0x80) break;
    }
    return i - 1;
}

size_t utf8_count(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i = utf8_next(s, i)) ++n;
    return n;
}

void utf8_append(std::string& out, uint32_t cp) {
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) utf8_append(out, static_cast<unsigned char>(c));
    return out;
}

std::string utf8_to_latin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const Decoded d = utf8_decode(s, i);
        const bool valid = !(d.cp == 0xfffd && d.len == 1);
        out += valid && d.cp < 0x100 ? static_cast<char>(d.cp) : '?';
        i += d.len;
    }
    return out;
}

std::string utf8_one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const Decoded d = utf8_decode(s, i);
        // A real U+FFFD in the text is three bytes long, so the length tells it from a bad byte
        // and it is kept.
        const bool invalid = d.cp == 0xfffd && d.len == 1;
        const bool control = d.cp < 0x20 || (d.cp >= 0x7f && d.cp < 0xa0);
        if (!invalid && !control) out.append(s.substr(i, d.len));
        i += d.len;
    }
    return out;
}

}  // namespace xf
