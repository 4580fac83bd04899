// Font, width and colour caches and the style manager against a real server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "look_fixture.h"
#include "toolkit/render_cache.h"
#include "xvfb.h"

// The other CachesOn tests count entries and requests, which means something only while caching is
// on.
TEST(CachesOn, TheSwitchIsOn) { EXPECT_FALSE(xf::no_cache()); }

// XNextRequest gives the serial number of the next request on the connection. If it is the same
// before and after a call, the call sent nothing to the server.
TEST(CachesOn, FontsAreLoadedOnce) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    EXPECT_EQ(xf::load_font_cached(dpy, ""), nullptr);
    XFontStruct* a = xf::load_font_cached(dpy, "fixed");
    ASSERT_NE(a, nullptr);
    const size_t n = xf::font_cache_size();
    const unsigned long before = XNextRequest(dpy);
    EXPECT_EQ(xf::load_font_cached(dpy, "fixed"), a);
    EXPECT_EQ(XNextRequest(dpy), before);  // no server request
    EXPECT_EQ(xf::font_cache_size(), n);
    // A failing name is not remembered, so it is asked for again.
    EXPECT_EQ(xf::load_font_cached(dpy, "-no-such-font-*"), nullptr);
    EXPECT_EQ(xf::font_cache_size(), n);
    const unsigned long again = XNextRequest(dpy);
    EXPECT_EQ(xf::load_font_cached(dpy, "-no-such-font-*"), nullptr);
    EXPECT_GT(XNextRequest(dpy), again);
}

TEST(CachesOn, WidthsMatchTheServerFont) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    XFontStruct* f = xf::load_font_cached(dpy, "-misc-fixed-medium-r-normal--13-*");
    ASSERT_NE(f, nullptr);
    // The last string has a NUL in the middle and an explicit length of 3, so a cache key cut at
    // the NUL would give the width of "a" alone.
    for (const std::string& s : {std::string(), std::string("a"), std::string("Verify manifest"), std::string("a\0b", 3)}) {
        EXPECT_EQ(xf::text_width_cached(f, s), XTextWidth(f, s.data(), (int)s.size())) << s;
        // The first call fills the entry and this one reads it back; both must agree with Xlib.
        EXPECT_EQ(xf::text_width_cached(f, s), XTextWidth(f, s.data(), (int)s.size())) << s;
    }
    // The same text in another font is another entry.
    XFontStruct* big = xf::load_font_cached(dpy, "-misc-fixed-medium-r-normal--20-*");
    ASSERT_NE(big, nullptr);
    EXPECT_GT(xf::text_width_cached(big, "Verify manifest"), xf::text_width_cached(f, "Verify manifest"));
}

// The limit is checked before a new entry goes in. At 8192 entries one more is still added, giving
// 8193; the next new text finds the cache past the limit, empties it and is stored alone, leaving
// 1.
TEST(CachesOn, WidthCacheIsEmptiedPast8192Entries) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    XFontStruct* f = xf::load_font_cached(dpy, "fixed");
    ASSERT_NE(f, nullptr);
    int i = 0;
    auto fresh = [&] { return "evict-" + std::to_string(i++); };
    // Runs until the size is reached, not for a fixed count, because earlier tests in the same
    // process may have left entries.
    while (xf::text_width_cache_size() < 8193) {
        xf::text_width_cached(f, fresh());
        ASSERT_LE(xf::text_width_cache_size(), 8193u);
    }
    const std::string kept = "evict-0";
    xf::text_width_cached(f, kept);  // a hit changes nothing
    EXPECT_EQ(xf::text_width_cache_size(), 8193u);
    const std::string next = fresh();
    const int w = xf::text_width_cached(f, next);
    EXPECT_EQ(xf::text_width_cache_size(), 1u);
    EXPECT_EQ(w, XTextWidth(f, next.data(), (int)next.size()));
    xf::text_width_cached(f, next);
    EXPECT_EQ(xf::text_width_cache_size(), 1u);
}

// Only the low eight bits of each component count: 10 + 256 is 0x10a and gives 0x0a, 44 + 256
// gives 0x2c, and -1 gives 0xff. Both later calls therefore find the first entry and send no
// request.
TEST(CachesOn, ColoursCountByTheirLowBitsAndAreAllocatedOnce) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    const int scr = PVXDefaultScreen(dpy);
    const unsigned long p = xf::alloc_color_cached(dpy, scr, 10, 44, 255);
    EXPECT_EQ(p, 0x0a2cffu);  // TrueColor 24-bit
    const size_t n = xf::color_cache_size();
    const unsigned long before = XNextRequest(dpy);
    EXPECT_EQ(xf::alloc_color_cached(dpy, scr, 10 + 256, 44 + 256, -1), p);
    EXPECT_EQ(xf::alloc_color_cached(dpy, scr, 10, 44, 255), p);
    EXPECT_EQ(XNextRequest(dpy), before);
    EXPECT_EQ(xf::color_cache_size(), n);
}

class StylesX : public LookTest {};

TEST_F(StylesX, AddStyleAllocatesAndLoadsWithFallback) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    SStyle_Manager m;
    // Display and screen must be set before a style is added, since adding it allocates the
    // colours and loads the font at once.
    m.display = dpy;
    m.screen = PVXDefaultScreen(dpy);
    m.add_style_ex("default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6, 1,
                   "-misc-fixed-medium-r-normal--13-*");
    m.add_style_ex("nofont", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 3, 2, "-no-such-font-*");
    m.add_style_ex("empty", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 0, 1, "");
    ASSERT_EQ(m.styles.size(), 3u);
    const SStyle& s = m.styles[0];
    // Each pixel packs red, green and blue into one byte each: 225 is 0xe1, so the background is
    // 0xe1e1e1.
    EXPECT_EQ(s.bg_pixel, 0xe1e1e1u);
    EXPECT_EQ(s.bg_alt_pixel, 0x787878u);
    EXPECT_EQ(s.border_pixel, 0x3c3c3cu);
    EXPECT_EQ(s.fg_pixel, 0x141414u);
    EXPECT_TRUE(s.has_rgb);
    EXPECT_EQ(s.radius, 6);
    EXPECT_EQ(s.line_width, 1);
    EXPECT_EQ(font_height(s.font), 13);
    XFontStruct* fixed = xf::load_font_cached(dpy, "fixed");
    // A name that fails to load and an empty name both end at "fixed". The pointers can be
    // compared because the cache hands out one font per display and name.
    EXPECT_EQ(m.styles[1].font, fixed);
    EXPECT_EQ(m.styles[1].line_width, 2);
    EXPECT_EQ(m.styles[2].font, fixed);
    EXPECT_EQ(m.resolve("nofont").bg.g, 2);
    rounded_on();
    EXPECT_EQ(text_inset(s.font), 14);
}

namespace {

// Replaces Xlib's default handler, which ends the process on a protocol error.
int swallow_errors(Display*, XErrorEvent*) { return 0; }

// A font path with no fonts in it, restored afterwards.
class EmptyFontPath {
public:
    // The font path belongs to the server, not to this connection, so the old one is fetched
    // before the change and kept for the destructor. The "0" in fonts.dir declares a directory
    // with no fonts.
    explicit EmptyFontPath(Display* dpy) : dpy_(dpy) {
        char tmpl[] = "/tmp/ts-fonts-XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        std::ofstream(dir_ + "/fonts.dir") << "0\n";
        old_ = XGetFontPath(dpy, &count_);
        std::string path = dir_ + "/";
        char* one[] = {path.data()};
        XErrorHandler prev = XSetErrorHandler(swallow_errors);
        XSetFontPath(dpy, one, 1);
        // Requests are buffered and errors arrive later. The sync brings any error back while the
        // swallowing handler is still installed.
        XSync(dpy, False);
        XSetErrorHandler(prev);
    }
    // The server gets its old path back, and the sync makes sure it has done so, before the
    // directory is deleted. The file goes first because rmdir removes only an empty directory.
    ~EmptyFontPath() {
        XSetFontPath(dpy_, old_, count_);
        XFreeFontPath(old_);
        XSync(dpy_, False);
        unlink((dir_ + "/fonts.dir").c_str());
        rmdir(dir_.c_str());
    }

private:
    // Borrowed: the connection must stay open until this object is destroyed.
    Display* dpy_;
    std::string dir_;
    char** old_ = nullptr;
    int count_ = 0;
};

}  // namespace

TEST_F(StylesX, NoLoadableFontLeavesTheStyleOut) {
    Display* shared = xvfb_display();
    ASSERT_TRUE(shared);
    // A connection of its own: the font cache is keyed by display.
    Display* dpy = XOpenDisplay(DisplayString(shared));
    ASSERT_TRUE(dpy);
    {
        // Lives in an inner block so that its destructor restores the path before XCloseDisplay
        // below.
        EmptyFontPath empty(dpy);
        // Asks the server directly, past the cache, to prove that the path really is empty before
        // the styles are tried.
        ASSERT_EQ(XLoadQueryFont(dpy, "fixed"), nullptr) << "the server still finds fixed";
        SStyle_Manager m;
        m.display = dpy;
        testing::internal::CaptureStdout();
        // An empty name is not among the names listed as tried, so the first message has only the
        // two fallbacks and the second has three names.
        m.add_style_ex("default", {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, 6, 1, "");
        m.add_style_ex("default", {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, 6, 1,
                       "-misc-fixed-medium-r-normal--13-*");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
                  "Failed to load any font (tried: fixed, helvetica)\n"
                  "Failed to load any font (tried: -misc-fixed-medium-r-normal--13-*, fixed, helvetica)\n");
        EXPECT_TRUE(m.styles.empty());
        // With no styles at all, resolve still returns a style, one whose font is null.
        EXPECT_EQ(m.resolve("default").font, nullptr);
    }
    XCloseDisplay(dpy);
}
