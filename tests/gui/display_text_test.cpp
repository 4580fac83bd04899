#include <gtest/gtest.h>

#include <string>

#include "app/display_text.h"

TEST(SanitizeDisplay, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text\n", "plain text\n"},
        {"tab\tand\nfeed", "tab\tand\nfeed"},
        {"\x1b[31mred\x1b[0m done", "red done"},
        {"\x1b[1;32;40mbold", "bold"},
        {"cut \x1b[12;3", "cut "},          // a sequence without its letter drops the rest
        {"esc\x1bx", "esc?x"},              // ESC not followed by "["
        {"cr\r\n", "cr?\n"},
        {std::string("nul\0z", 5), "nul?z"},
        {"\x7f", "?"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},      // UTF-8 characters are kept
        {"日本 Ωμ Кир", "日本 Ωμ Кир"},
        {"caf\xe9!", "caf?!"},             // a byte that is not UTF-8: one "?" each
        {"日\xe6\x97", "日??"},            // a character cut short
        {"\xc2\x85\xc2\xa0", "?\xc2\xa0"},   // a C1 control is a control; no-break space is kept
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_display(c.in), c.out) << c.in;
}

TEST(Trim, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"  dir  ", "dir"}, {"\t\r\n dir x \n", "dir x"}, {" \t \r\n", ""}, {"", ""}, {"a", "a"},
        {"\vdir", "\vdir"},  // only blank, tab, CR and LF are trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.first), c.second) << c.first;
}

TEST(SummaryLine, LastNonEmptyLineCutTo110) {
    const std::string long150(150, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"one\ntwo\n", "two"},
        {"one\ntwo\n\n\n", "two"},
        {"one\ntwo", "two"},
        {"one\ntwo  \n", "two  "},  // only line feeds are ignored at the end
        {"\n\n", ""},
        {"", ""},
        {"a\n" + long150 + "\n", long150.substr(0, 110)},
        {"\x1b[1mverify: ok\x1b[0m\n", "verify: ok"},
        {std::string(109, 'x') + "é", std::string(109, 'x')},  // never cut inside a character
        {std::string(108, 'x') + "é!", std::string(108, 'x') + "é"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_line(c.first), c.second) << c.first;
}
