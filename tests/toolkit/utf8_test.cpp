// UTF-8 stepping, decoding and the conversions the clipboard and the entries use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/utf8.h"

namespace {

// A text of n characters has n + 1 bounds, so the empty text still has one, 0. A byte that belongs
// to no valid sequence counts as a character of its own.
struct StepCase {
    const char* what;
    std::string text;
    std::vector<size_t> bounds;  // every boundary, 0 and size included
};

TEST(Utf8, StepsOverWholeCharacters) {
    const StepCase cases[] = {
        {"ascii", "ab", {0, 1, 2}},
        {"two, three and four bytes", "é日😀", {0, 2, 5, 9}},
        {"mixed", "a\xce\xa9z", {0, 1, 3, 4}},
        {"stray continuation bytes stand alone", "\x80\x80", {0, 1, 2}},
        {"a sequence cut short", "\xe6\x97", {0, 1, 2}},
        {"a cut sequence before a whole one", "\xe6\x97日", {0, 1, 2, 5}},
        {"overlong form", "\xc0\xaf", {0, 1, 2}},
        {"surrogate half", "\xed\xa0\x80", {0, 1, 2, 3}},
        {"past U+10FFFF", "\xf4\x90\x80\x80", {0, 1, 2, 3, 4}},
        {"empty", "", {0}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> forward{0};
        // Each step must move forward, or this loop would never end. For "a\xce\xa9z" it collects
        // 0, 1, 3, 4.
        for (size_t i = 0; i < c.text.size();) forward.push_back(i = xf::utf8_next(c.text, i));
        EXPECT_EQ(forward, c.bounds);
        std::vector<size_t> back{c.text.size()};
        // Walks from the end and inserts at the front, so the list comes out ascending and must
        // equal the same bounds as the forward walk.
        for (size_t i = c.text.size(); i > 0;) back.insert(back.begin(), i = xf::utf8_prev(c.text, i));
        EXPECT_EQ(back, c.bounds);
        EXPECT_EQ(xf::utf8_count(c.text), c.bounds.size() - 1);
    }
}

TEST(Utf8, DecodesAndEncodesCodePoints) {
    const struct {
        std::string bytes;
        uint32_t cp;
        int len;
    } cases[] = {
        {"A", 'A', 1},           {"\xc3\xa9", 0xe9, 2},   {"\xe6\x97\xa5", 0x65e5, 3},
        {"\xf0\x9f\x98\x80", 0x1f600, 4}, {"\xef\xbf\xbd", 0xfffd, 3}, {"\xff", 0xfffd, 1},
    };
    for (const auto& c : cases) {
        const xf::Decoded d = xf::utf8_decode(c.bytes, 0);
        EXPECT_EQ(d.cp, c.cp) << c.bytes;
        EXPECT_EQ(d.len, c.len) << c.bytes;
        // Leaves out the lone \xff: it decodes to U+FFFD with length 1, and encoding that gives
        // three bytes, not the one read. A real U+FFFD has length 3 and does make the round trip.
        if (c.len > 1 || c.cp < 0x80) {
            std::string back;
            xf::utf8_append(back, c.cp);
            if (c.bytes != "\xff") {
                EXPECT_EQ(back, c.bytes);
            }
        }
    }
    std::string s;
    // A surrogate and a value past 0x10ffff cannot be encoded; each appends the three bytes of
    // U+FFFD instead.
    xf::utf8_append(s, 0xd800);
    xf::utf8_append(s, 0x110000);
    EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Utf8, ConvertsForLatin1AndOneLine) {
    const struct {
        const char* what;
        // In latin1 a character above 0xff becomes one "?" however many bytes it had, as does an
        // invalid byte; one_line drops control characters and invalid bytes without a space in
        // their place.
        std::string in, latin1, one_line;
    } cases[] = {
        {"ascii passes", "abc", "abc", "abc"},
        {"latin-1 letters", "café", "caf\xe9", "café"},
        {"beyond latin-1", "日本é", "??\xe9", "日本é"},
        {"line ends and tabs leave one line", "a\r\nb\tc\n", "a\r\nb\tc\n", "abc"},
        {"C1 controls and invalid bytes dropped", "a\xc2\x85" "b\xffz", "a\x85" "b?z", "abz"},
        {"a real U+FFFD stays", "\xef\xbf\xbd", "?", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xf::utf8_to_latin1(c.in), c.latin1);
        EXPECT_EQ(xf::utf8_one_line(c.in), c.one_line);
    }
    // Each Latin-1 byte is its own code point, so \xff is a valid letter here, though invalid as
    // UTF-8.
    EXPECT_EQ(xf::latin1_to_utf8("caf\xe9 \xff"), "café ÿ");
}

}  // namespace
