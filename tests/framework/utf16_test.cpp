#include <gtest/gtest.h>

#include <string>

#include "framework/utf16.h"

namespace {

// UTF-16 code units written out, so the table reads the same on both builds.
std::wstring units(std::initializer_list<unsigned> u) {
    // One element per code unit, even where wchar_t has 32 bits. A surrogate pair therefore stays
    // two elements, and the conversion has to produce the same.
    std::wstring w;
    for (unsigned c : u) w += wchar_t(c);
    return w;
}

TEST(Utf16, RoundTripsEveryScript) {
    // For U+1F600, subtracting 0x10000 leaves 0xF600. The upper ten bits, 0x3D, give 0xD83D and
    // the lower ten, 0x200, give 0xDE00. The last two rows sit on the limits where the encoded
    // length changes, and on U+10FFFF, the highest code point.
    struct Case {
        const char* utf8;
        std::wstring utf16;
    } cases[] = {
        {"", units({})},
        {"plain.txt", units({'p', 'l', 'a', 'i', 'n', '.', 't', 'x', 't'})},
        {"caf\xC3\xA9", units({'c', 'a', 'f', 0xE9})},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", units({0x65E5, 0x672C, 0x8A9E})},
        {"\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
        {"a\xD0\x96\xE4\xB8\xAD\xF0\x9F\x8E\x89z", units({'a', 0x416, 0x4E2D, 0xD83C, 0xDF89, 'z'})},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", units({0xFFFF, 0xDBFF, 0xDFFF})},
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80", units({0x7F, 0x80, 0x7FF, 0x800})},
    };
    for (const Case& c : cases) {
        std::wstring w;
        ASSERT_TRUE(pv_utf8_to_utf16(c.utf8, &w)) << c.utf8;
        EXPECT_EQ(w, c.utf16) << c.utf8;
        std::string back;
        ASSERT_TRUE(pv_utf16_to_utf8(w, &back)) << c.utf8;
        EXPECT_EQ(back, c.utf8);
        EXPECT_EQ(pv_utf16_shown(w), c.utf8);
    }
}

TEST(Utf16, RefusesBytesThatAreNotUtf8) {
    // The overlong forms would decode to 0x2F if only the bits were gathered. Refusing them leaves
    // each character a single valid spelling.
    const char* cases[] = {
        "\x80",              // a continuation byte alone
        "\xE6\x97",          // cut short
        "\xE6\x97x",         // interrupted
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong "/" in three bytes
        "\xED\xA0\x80",      // a surrogate written as UTF-8
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xF5\x80\x80\x80",
        "\xFF",
        "caf\xE9",           // Latin-1
    };
    for (const char* c : cases) {
        std::wstring w;
        EXPECT_FALSE(pv_utf8_to_utf16(c, &w)) << c;
    }
}

TEST(Utf16, UnpairedSurrogatesHaveNoUtf8Form) {
    // A high surrogate counts only with a low one directly after it, so the reversed pair is two
    // unpaired units. In the last row the first 0xD83D is unpaired but the second pairs with
    // 0xDE00, so decoding must resume at the very next unit.
    struct Case {
        std::wstring utf16;
        const char* shown;
    } cases[] = {
        {units({0xD800}), "\\uD800"},
        {units({0xDC00}), "\\uDC00"},
        {units({'a', 0xD83D, 'b'}), "a\\uD83Db"},
        {units({0xDE00, 0xD83D}), "\\uDE00\\uD83D"},
        {units({'x', 0xDBFF}), "x\\uDBFF"},
        {units({0xD83D, 0xD83D, 0xDE00}), "\\uD83D\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        std::string s;
        EXPECT_FALSE(pv_utf16_to_utf8(c.utf16, &s)) << c.shown;
        EXPECT_EQ(pv_utf16_shown(c.utf16), c.shown);
    }
}

}  // namespace
