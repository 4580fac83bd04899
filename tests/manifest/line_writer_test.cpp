// Lines written through the writer's thread are the bytes the lines made in
// place would be, in order; a failed write is told to the walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "manifest/line_writer.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(LineWriter, SameBytesAsLinesMadeInPlace) {
    std::random_device rd;
    const fs::path path = fs::temp_directory_path() / ("ts-writer-" + std::to_string(rd()));
    std::mt19937 rng(23);
    // Names hold a backslash, LF, CR, a leading blank, nothing and a non-ASCII letter. The loop
    // appends its index, so even the empty one becomes a distinct name such as "6".
    const char* names[] = {"plain", "d/sub/name.txt", "back\\slash", "new\nline", "cr\r", " lead", "", "\xC3\xBC"};
    std::string want;
    {
        FILE* f = fopen(path.string().c_str(), "wb");
        ASSERT_TRUE(f);
        LineWriter w(f);
        // Enough for many buffers, so the thread takes them while more are made.
        for (int i = 0; i < 60000; i++) {
            std::string hex(64, "0123456789abcdef"[i % 16]);
            std::string name = std::string(names[rng() % 8]) + std::to_string(i);
            // Plain lines go in between entries, starting at i = 0, so the order across put and
            // put_entry is checked too.
            if (i % 1000 == 0) {
                std::string line = "# note " + std::to_string(i) + "\n";
                ASSERT_TRUE(w.put(line));
                want += line;
            }
            FileStamp st;
            st.size = rng() % 3 ? rng() : 0;
            // The largest product, about 4.3e18, still fits in int64_t.
            st.mtime_ns = int64_t(rng()) * 1000000007 - (i % 5 == 0 ? int64_t(1) << 40 : 0);
            st.ctime_ns = int64_t(rng()) * 999999937;
            // Each third entry, from i = 0, has no stamp.
            const FileStamp* stamp = i % 3 ? &st : nullptr;
            ASSERT_TRUE(w.put_entry(stamp, hex, name));
            // The expected bytes come from append_entry_line, so this compares the two paths and
            // does not check the line format itself.
            append_entry_line(&want, stamp, hex, name);
        }
        // Must come before fclose, since the writer's thread may still have lines to write to f.
        EXPECT_EQ(w.finish(), 0);
        fclose(f);
    }
    const std::string got = slurp(path);
    // Ends at the shorter length if one is a prefix of the other; substr at that position is still
    // valid and gives "".
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    EXPECT_TRUE(got == want) << "first difference at byte " << at << " of " << want.size() << ": got \""
                             << got.substr(at, 80) << "\", want \"" << want.substr(at, 80) << "\"";
    std::error_code ec;
    fs::remove(path, ec);
}

TEST(LineWriter, FailedWriteIsTold) {
#ifdef _WIN32
    GTEST_SKIP() << "no device here that fails every write";
#else
    // Opening succeeds on Linux; it is writing that fails, with ENOSPC.
    FILE* f = fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "/dev/full cannot be opened";
    LineWriter w(f);
    bool refused = false;
    // A refusal may come many lines after the write that failed, as lines are gathered in buffers
    // first.
    for (int i = 0; i < 100000 && !refused; i++) refused = !w.put_entry(nullptr, std::string(64, 'a'), "name");
    EXPECT_EQ(w.finish(), ENOSPC);
    // The error outlasts finish, and later lines are refused.
    EXPECT_EQ(w.error(), ENOSPC);
    EXPECT_FALSE(w.put("more\n"));
    fclose(f);
#endif
}

}  // namespace
