// Run once per environment: the render mode and the cache switch are decided
// once per process, so each setting needs a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "toolkit/look.h"

TEST(LookFromEnvironment, RenderModeAndCacheSwitch) {
    const char* mode = getenv("TS_EXPECT_MODE");
    const char* cache_off = getenv("TS_EXPECT_NO_CACHE");
    ASSERT_TRUE(mode && cache_off);
    EXPECT_EQ(xf::render_mode_state(), atoi(mode));
    EXPECT_EQ(xf::no_cache(), atoi(cache_off) == 1);
    EXPECT_FALSE(xf::prerender_state());
}
