// Small helpers of the wrapper, on both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST(Wrapper, RunArgvReportsStatus) {
    EXPECT_EQ(kvarnwrap::run_argv({"true"}), 0);
    EXPECT_NE(kvarnwrap::run_argv({"false"}), 0);
    EXPECT_EQ(kvarnwrap::run_argv({"sh", "-c", "exit 5"}), 5);
    EXPECT_NE(kvarnwrap::run_argv({"no-such-program-here"}), 0);
}
#endif

}  // namespace
