/*
 * Converts strictly between UTF-8 and UTF-16, refusing malformed input instead of replacing it.
 * Both functions that read UTF-16 go through next_utf16, which consumes at least one unit per
 * call, so their loops end; they differ in that one fails on an unpaired surrogate and the other
 * prints it. When a conversion returns false, out keeps what was converted before the bad place
 * and is not a usable result.
 */
#include "framework/utf16.h"

namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Does not check cp; it relies on callers passing a code point that is no surrogate and at most
// 0x10FFFF.
void put_utf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        *out += char(cp);
    } else if (cp < 0x800) {
        *out += char(0xC0 | (cp >> 6));
        *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += char(0xE0 | (cp >> 12));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    } else {
        *out += char(0xF0 | (cp >> 18));
        *out += char(0x80 | ((cp >> 12) & 0x3F));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes the code point at s[i] into cp and moves i on; false for an unpaired surrogate.
bool next_utf16(std::wstring_view s, size_t& i, char32_t& cp) {
    // wchar_t may be wider than 16 bits, so only the low code unit is kept.
    char32_t u = char32_t(s[i++]) & 0xFFFF;
    if (u < 0xD800 || u > 0xDFFF) {
        cp = u;
        return true;
    }
    // Set before the failing returns, because pv_utf16_shown prints the surrogate from cp.
    cp = u;
    // Fails on a low surrogate that comes first and on a high one at the end of the text.
    if (u > 0xDBFF || i == s.size()) return false;
    char32_t lo = char32_t(s[i]) & 0xFFFF;
    // i still points at the second unit here, so the next call decodes it on its own.
    if (lo < 0xDC00 || lo > 0xDFFF) return false;
    i++;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    return true;
}

}  // namespace

bool pv_utf8_to_utf16(std::string_view s, std::wstring* out) {
    out->clear();
    out->reserve(s.size());
    for (size_t i = 0, n = s.size(); i < n;) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            *out += wchar_t(c);
            i++;
            continue;
        }
        // The lead byte gives the length; a continuation byte in its place gets 0 and is refused,
        // as is a sequence cut off by the end.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0 || c > 0xF4 || i + len > n) return false;
        // Keeps the payload bits of the lead byte. For E2 82 AC, cp goes from 0x2 to 0x82 to
        // 0x20AC.
        char32_t cp = c & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if (!is_cont(d)) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs each length: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x10000) {
            *out += wchar_t(cp);
        } else {
            cp -= 0x10000;
            *out += wchar_t(0xD800 + (cp >> 10));
            *out += wchar_t(0xDC00 + (cp & 0x3FF));
        }
        i += len;
    }
    return true;
}

bool pv_utf16_to_utf8(std::wstring_view s, std::string* out) {
    out->clear();
    out->reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!next_utf16(s, i, cp)) return false;
        put_utf8(cp, out);
    }
    return true;
}

std::string pv_utf16_shown(std::wstring_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (next_utf16(s, i, cp)) {
            put_utf8(cp, &out);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
        }
    }
    return out;
}
