// Which archive paths extraction accepts.
#include <gtest/gtest.h>

#include "kvarn/safe_path.h"

namespace {

TEST(SafePath, Table) {
    struct Case {
        const char* path;
        bool ok;
        size_t parts;
    } cases[] = {
        {"a", true, 1},          {"a/b c/d", true, 3},  {"..a/b..", true, 2}, {".hidden", true, 1},
        {"", false, 0},          {"/etc/passwd", false, 0}, {"..", false, 0},     {"a/../b", false, 0},
        {"a/..", false, 0},      {"a//b", false, 0},    {"a/", false, 0},     {"./a", false, 0},
        {"a/./b", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        std::string why;
        EXPECT_EQ(kvarn::split_safe_path(c.path, parts, why), c.ok) << c.path;
        // What a refused path leaves in parts is not checked, so the 0 in those rows is only a
        // filler. An accepted path must split exactly: "a/b c/d" gives 3, as a space divides
        // nothing.
        if (c.ok) {
            EXPECT_EQ(parts.size(), c.parts) << c.path;
        }
    }
    std::vector<std::string> parts;
    std::string why;
    // The length 3 keeps the NUL inside the string. Built from the literal alone, the path would
    // end at "a", which the table accepts.
    EXPECT_FALSE(kvarn::split_safe_path(std::string("a\0b", 3), parts, why));
}

}  // namespace
