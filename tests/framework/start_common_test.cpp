/*
 * The tests call pv_start_common with a null first argument and check its two early ends: a plain
 * return when no output is requested, and exit code 2 when the log cannot be opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "framework/options.h"
#include "framework/service_thread.h"

namespace fs = std::filesystem;

TEST(StartCommon, NothingRequestedDoesNothing) {
    g_opts.screenshot_path.clear();
    g_opts.log_path.clear();
    pv_start_common(nullptr, 0);  // no display is touched, no thread started
    SUCCEED();
}

TEST(StartCommonDeathTest, UnopenableLogExitsTwoBeforeAnyThread) {
    fs::path dir = fs::temp_directory_path() / ("ts-start-common-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path p = dir / "log.csv";
    std::ofstream(p) << "other,header\n";
    g_opts.log_path = p.string();
    // EXPECT_EXIT runs the call in a child process and matches its stderr, so the exit does not
    // end the test program. g_opts is global and is cleared afterwards for later tests.
    EXPECT_EXIT(pv_start_common(nullptr, 0), ::testing::ExitedWithCode(2),
                "error: logging file .*log.csv exists with different header 'other,header'");
    g_opts.log_path.clear();
    fs::remove_all(dir);
}
