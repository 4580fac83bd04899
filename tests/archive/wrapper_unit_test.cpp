// Small helpers of the wrapper, on both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/kvarnwrap.h"

namespace {

namespace fs = std::filesystem;

TEST(Wrapper, BaseNameAndEndsWith) {
    EXPECT_EQ(kvarnwrap::base_name("a/b/c.tar"), "c.tar");
    EXPECT_EQ(kvarnwrap::base_name("c.tar"), "c.tar");
    EXPECT_EQ(kvarnwrap::base_name("dir/"), "");
    EXPECT_TRUE(kvarnwrap::ends_with("x.kvarn", ".kvarn"));
    EXPECT_TRUE(kvarnwrap::ends_with(".kvarn", ".kvarn"));
    EXPECT_FALSE(kvarnwrap::ends_with("kvarn", ".kvarn"));
    EXPECT_FALSE(kvarnwrap::ends_with("x.KVARN", ".kvarn"));
}

TEST(Wrapper, RmRfLeavesOtherPlacesAlone) {
    fs::path dir = fs::temp_directory_path() / "ts-rmrf-test";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "f") << "keep";
    kvarnwrap::rm_rf(dir.string());
    kvarnwrap::rm_rf("/tmp/kvarn-convert-x/../../" + dir.string());
    EXPECT_TRUE(fs::exists(dir / "sub" / "f"));
    fs::remove_all(dir);
}

TEST(Wrapper, EmptyArgumentVectorRunsNothing) { EXPECT_EQ(kvarnwrap::run_argv({}), 2); }

#ifndef _WIN32
TEST(Wrapper, RmRfRemovesItsOwnTreeWithoutFollowingLinks) {
    fs::path keep = fs::temp_directory_path() / "ts-rmrf-keep";
    fs::create_directories(keep);
    std::ofstream(keep / "f") << "keep";
    char templ[] = "/tmp/kvarn-convert-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    fs::create_directories(fs::path(templ) / "stage" / "d");
    fs::create_directory_symlink(keep, fs::path(templ) / "stage" / "link");
    kvarnwrap::rm_rf(templ);
    EXPECT_FALSE(fs::exists(templ));
    EXPECT_TRUE(fs::exists(keep / "f"));
    fs::remove_all(keep);
}

// Deeper than descriptors allow one per level, and than a path can name.
TEST(Wrapper, RmRfRemovesATreeOfAnyDepth) {
    char templ[] = "/tmp/kvarn-convert-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    int fd = open(templ, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 3000; level++) {
        ASSERT_EQ(mkdirat(fd, "dd", 0700), 0);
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
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    kvarnwrap::rm_rf(templ);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(fs::exists(templ));
    if (fs::exists(templ)) kvarnwrap::run_argv({"rm", "-rf", "--", templ});
}

TEST(Wrapper, RunArgvReportsStatus) {
    EXPECT_EQ(kvarnwrap::run_argv({"true"}), 0);
    EXPECT_NE(kvarnwrap::run_argv({"false"}), 0);
    EXPECT_EQ(kvarnwrap::run_argv({"sh", "-c", "exit 5"}), 5);
    EXPECT_NE(kvarnwrap::run_argv({"no-such-program-here"}), 0);
}
#endif

}  // namespace
