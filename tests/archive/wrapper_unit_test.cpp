// Small helpers of the wrapper, on both builds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/kvarnwrap.h"
#include "archive/platform.h"

namespace {

namespace fs = std::filesystem;

TEST(Wrapper, BaseNameAndEndsWith) {
    EXPECT_EQ(kvarnwrap::base_name("a/b/c.tar"), "c.tar");
    EXPECT_EQ(kvarnwrap::base_name("c.tar"), "c.tar");
    // Nothing follows the last slash, so the result is empty, not "dir".
    EXPECT_EQ(kvarnwrap::base_name("dir/"), "");
    EXPECT_TRUE(kvarnwrap::ends_with("x.kvarn", ".kvarn"));
    EXPECT_TRUE(kvarnwrap::ends_with(".kvarn", ".kvarn"));
    EXPECT_FALSE(kvarnwrap::ends_with("kvarn", ".kvarn"));
    EXPECT_FALSE(kvarnwrap::ends_with("x.KVARN", ".kvarn"));
}

// A folder of this test's own, so that two checkouts testing at once never meet.
fs::path own_folder(const char* name) {
    fs::path p = fs::temp_directory_path() /
                 (std::string(name) + "-" + std::to_string(std::random_device()()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // This does not fail when the folder already exists, so keeping tests apart rests on the name
    // alone: a random number joined with the clock's tick count.
    fs::create_directories(p);
    return p;
}

TEST(Wrapper, RmRfLeavesOtherPlacesAlone) {
    fs::path dir = own_folder("ts-rmrf-test");
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "f") << "keep";
    kvarnwrap::rm_rf(dir.string());
    // This path begins like a folder that rm_rf does remove. With a base of /tmp its two ".."
    // parts lead up to the root and from there back to dir, so the beginning of a path must not
    // decide alone.
    kvarnwrap::rm_rf(kvarnwrap::sys::temp_base() + "/kvarn-convert-x/../../" + dir.string());
    EXPECT_TRUE(fs::exists(dir / "sub" / "f"));
    fs::remove_all(dir);
}

// There is no program whose exit status could be passed on, so 2 is run_argv's own answer.
TEST(Wrapper, EmptyArgumentVectorRunsNothing) { EXPECT_EQ(kvarnwrap::run_argv({}), 2); }

#ifndef _WIN32
TEST(Wrapper, RmRfRemovesItsOwnTreeWithoutFollowingLinks) {
    fs::path keep = own_folder("ts-rmrf-keep");
    std::ofstream(keep / "f") << "keep";
    std::string made = kvarnwrap::sys::temp_base() + "/kvarn-convert-XXXXXX";
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    // mkdtemp has replaced the six X in made's own buffer. templ points into that buffer, so made
    // must not be changed while templ is in use.
    const char* templ = made.c_str();
    fs::create_directories(fs::path(templ) / "stage" / "d");
    // The link leads out of the tree: a removal that went through it would delete keep/f, which is
    // checked below.
    fs::create_directory_symlink(keep, fs::path(templ) / "stage" / "link");
    kvarnwrap::rm_rf(templ);
    EXPECT_FALSE(fs::exists(templ));
    EXPECT_TRUE(fs::exists(keep / "f"));
    fs::remove_all(keep);
}

// Deeper than descriptors allow one per level, and than a path can name.
TEST(Wrapper, RmRfRemovesATreeOfAnyDepth) {
    std::string made = kvarnwrap::sys::temp_base() + "/kvarn-convert-XXXXXX";
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const char* templ = made.c_str();
    // The tree is built by descriptor, each level made and opened relative to the one above. 3000
    // levels of "/dd" come to 9000 bytes, more than the 4096 Linux allows in one path.
    int fd = open(templ, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 3000; level++) {
        ASSERT_EQ(mkdirat(fd, "dd", 0700), 0);
        // Levels 0, 100 and so on up to 2900 also get a file, so the removal meets files beside
        // folders at many depths.
        if (level % 100 == 0) close(openat(fd, "file", O_WRONLY | O_CREAT, 0600));
        int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    struct rlimit saved, low;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    low = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be
    // set again without special rights.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    kvarnwrap::rm_rf(templ);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(fs::exists(templ));
    if (fs::exists(templ)) kvarnwrap::run_argv({"rm", "-rf", "--", templ});
}

TEST(Wrapper, TemporaryFoldersGoWhereTmpdirSays) {
    const char* saved = getenv("TMPDIR");
    // The text getenv points to may change or go away once setenv runs, so it is copied. Later
    // saved only tells whether the variable was set, since kept is empty both for unset and for
    // empty.
    const std::string kept = saved ? saved : "";
    struct Case {
        const char* tmpdir;  // nullptr: unset
        const char* base;
    };
    // An unset, empty or relative value falls back to /tmp. Trailing slashes are cut, but "/"
    // alone stays.
    for (const Case& k : {Case{nullptr, "/tmp"}, Case{"", "/tmp"}, Case{"/var/tmp", "/var/tmp"},
                          Case{"/var/tmp//", "/var/tmp"}, Case{"relative/dir", "/tmp"}, Case{"/", "/"}}) {
        // Each row changes the variable within one process, so a base remembered from the first
        // call would fail the later rows.
        if (k.tmpdir)
            setenv("TMPDIR", k.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(kvarnwrap::sys::temp_base(), k.base) << (k.tmpdir ? k.tmpdir : "unset");
    }
    // rm_rf takes folders below that place, and no longer below /tmp.
    fs::path own = own_folder("ts-rmrf-tmpdir");
    setenv("TMPDIR", own.c_str(), 1);
    fs::create_directories(own / "kvarn-convert-abc" / "d");
    kvarnwrap::rm_rf((own / "kvarn-convert-abc").string());
    EXPECT_FALSE(fs::exists(own / "kvarn-convert-abc"));
    if (saved)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    fs::remove_all(own);
}

TEST(Wrapper, RunArgvReportsStatus) {
    EXPECT_EQ(kvarnwrap::run_argv({"true"}), 0);
    EXPECT_NE(kvarnwrap::run_argv({"false"}), 0);
    // The child's own exit status comes back unchanged. For a program that cannot be started, the
    // next check asks only for something other than 0.
    EXPECT_EQ(kvarnwrap::run_argv({"sh", "-c", "exit 5"}), 5);
    EXPECT_NE(kvarnwrap::run_argv({"no-such-program-here"}), 0);
}
#endif

}  // namespace
