// With PAVO_NO_CACHE=1 every width is measured and every colour and font asked for again.
#include <gtest/gtest.h>

#include "toolkit/look.h"
#include "toolkit/render_cache.h"
#include "xvfb.h"

// Checks that font, text width and colour lookups still give the expected answers while their
// caches stay at size zero. Both tests assert the switch first, because the size checks hold only
// in a process started with caching off.
TEST(CachesOff, TheSwitchIsOff) { ASSERT_TRUE(xf::no_cache()) << "run with PAVO_NO_CACHE=1"; }

TEST(CachesOff, NothingIsRemembered) {
    ASSERT_TRUE(xf::no_cache());
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    const int scr = PVXDefaultScreen(dpy);

    XFontStruct* a = xf::load_font_cached(dpy, "fixed");
    XFontStruct* b = xf::load_font_cached(dpy, "fixed");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);  // loaded twice
    EXPECT_EQ(xf::font_cache_size(), 0u);

    EXPECT_EQ(xf::text_width_cached(a, "Verify manifest"), XTextWidth(a, "Verify manifest", 15));
    EXPECT_EQ(xf::text_width_cached(a, "Verify manifest"), 15 * 6);
    EXPECT_EQ(xf::text_width_cache_size(), 0u);
    EXPECT_EQ(xf::text_width_cached(nullptr, "abc"), 24);

    const unsigned long p = xf::alloc_color_cached(dpy, scr, 1, 2, 3);
    const unsigned long before = XNextRequest(dpy);
    // 257 has the same low eight bits as 1, so the same pixel is expected; the larger request
    // number shows the server was asked again.
    EXPECT_EQ(xf::alloc_color_cached(dpy, scr, 1 + 256, 2, 3), p);
    EXPECT_GT(XNextRequest(dpy), before);  // allocated again
    EXPECT_EQ(xf::color_cache_size(), 0u);
}
