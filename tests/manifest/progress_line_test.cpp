// The progress line's text: what it holds and that it never outgrows the terminal.
#include <gtest/gtest.h>

#include <string>

#include "manifest/progress_line.h"

namespace {

// Columns as the line counts them: two for a character outside ASCII.
int columns_of(const std::string& s) {
    int n = 0;
    for (unsigned char c : s) n += c < 0x80 ? 1 : (c & 0xC0) == 0xC0 ? 2 : 0;
    return n;
}

TEST(ProgressLine, Text) {
    struct Case {
        uint64_t files, bytes;
        double seconds;
        std::string path;
        int columns;
        std::string want;
    };
    const Case cases[] = {
        {0, 0, 0, "", 80, "0 files, 0 B, 0 B/s"},
        {12, 3 << 20, 2, "t/a.txt", 80, "12 files, 3.0 MiB, 1.5 MiB/s  t/a.txt"},
        // The path's end is kept, where the file's own name is.
        {1, 1024, 1, "t/some/long/dir/name.bin", 41, "1 files, 1.0 KiB, 1.0 KiB/s  ...name.bin"},
        {1, 1024, 1, "t/x", 30, "1 files, 1.0 KiB, 1.0 KiB/s"},
        {1, 1024, 1, "t/x", 12, "1 files, 1."},
        // A control character or a broken sequence could move the cursor or wrap.
        {1, 0, 1, "t/a\x1b[2Jb\tc", 80, "1 files, 0 B, 0 B/s  t/a?[2Jb?c"},
        {1, 0, 1, "t/\xff\xc3", 80, "1 files, 0 B, 0 B/s  t/??"},
        {1, 0, 1, "t/\xc2\x9b" "x", 80, "1 files, 0 B, 0 B/s  t/?x"},
        {1, 0, 1, "t/\xc3\xa9t\xc3\xa9", 80, "1 files, 0 B, 0 B/s  t/\xc3\xa9t\xc3\xa9"},
        // A wide character is never cut in half.
        {1, 0, 1, "t/\xe6\x97\xa5\xe6\x9c\xac.txt", 31, "1 files, 0 B, 0 B/s  ...\xe6\x9c\xac.txt"},
        {5, uint64_t(3) << 40, 1, "", 80, "5 files, 3.0 TiB, 3.0 TiB/s"},
    };
    for (const Case& c : cases) {
        std::string got = progress_text(c.files, c.bytes, c.seconds, c.path, c.columns);
        EXPECT_EQ(got, c.want) << c.path << " in " << c.columns;
        EXPECT_LT(columns_of(got), c.columns) << got;
    }
}

TEST(ProgressLine, NeverWiderThanTheTerminal) {
    std::string path = "t";
    for (int i = 0; i < 60; i++) path += i % 3 ? "/d" : "/\xe6\x97\xa5";
    for (int columns = 1; columns < 140; columns++) {
        std::string got = progress_text(123456, 987654321, 3.5, path, columns);
        EXPECT_LT(columns_of(got), std::max(columns, 1)) << columns << ": " << got;
    }
}

}  // namespace
