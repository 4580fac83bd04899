/*
 * Checks how start_mode chooses between window, usage, console, archiver and scripted. The choice
 * depends on the arguments, on whether a display is set and on which executable is running. Each
 * table row goes through run, which shapes it into the call's arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/start_mode.h"

namespace {

struct Case {
    std::vector<const char*> rest;
    bool display_set;
    bool window_exe;
    StartMode want;
};

StartMode run(const Case& c) {
    // rest stands for argv with the program name first, so its size is argc. No null pointer
    // closes it, so only the first argc entries may be read.
    return start_mode(int(c.rest.size()), const_cast<char* const*>(c.rest.data()), c.display_set, c.window_exe);
}

}  // namespace

// The console executable keeps its rule; the window executable differs only where
// no argument is left and DISPLAY is missing.
TEST(StartMode, Table) {
    // The "--kvarnx" row shows that the word must match as a whole, not just by its beginning.
    const std::vector<Case> cases = {
        {{"ts"}, true, false, StartMode::window},
        {{"ts"}, false, false, StartMode::usage},
        {{"ts"}, false, true, StartMode::window},
        {{"ts"}, true, true, StartMode::window},
        {{"ts", "create", "d"}, true, false, StartMode::console},
        {{"ts", "create", "d"}, false, true, StartMode::console},
        {{"ts", "--selftest"}, false, true, StartMode::console},
        {{"ts", "--kvarn", "list"}, true, true, StartMode::archiver},
        {{"ts", "--kvarn"}, false, false, StartMode::archiver},
        {{"ts", "--logic", "mock"}, false, true, StartMode::scripted},
        {{"ts", "--logic"}, true, false, StartMode::scripted},
        {{"ts", "--kvarnx"}, false, false, StartMode::console},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c), c.want) << c.rest.size() << " args, display " << c.display_set << ", window exe "
                                  << c.window_exe << ", first " << (c.rest.size() > 1 ? c.rest[1] : "-");
    }
}

