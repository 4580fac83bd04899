// UTF-8 measured and drawn with the ISO 10646 core fonts and their fallbacks.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/render_cache.h"
#include "toolkit/text_draw.h"
#include "toolkit/utf8.h"
#include "xvfb.h"

namespace {

const char* kFont = "-misc-fixed-medium-r-normal--13-*";

// Dark pixels left by drawing text in black on white.
int ink_of(XFontStruct* font, const std::string& text) {
    Display* dpy = xvfb_display();
    const int scr = PVXDefaultScreen(dpy);
    Pixmap p = XCreatePixmap(dpy, PVXRootWindow(dpy, scr), 200, 20, PVXDefaultDepth(dpy, scr));
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    XSetForeground(dpy, gc, PVXWhitePixel(dpy, scr));
    XFillRectangle(dpy, p, gc, 0, 0, 200, 20);
    XSetForeground(dpy, gc, PVXBlackPixel(dpy, scr));
    XSetLineAttributes(dpy, gc, 3, LineSolid, CapButt, JoinMiter);  // the box does not depend on it
    xf::draw_text(dpy, p, gc, font, 2, 15, text);
    int ink = 0;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 20; ++y) ink += xvfb_pixel(p, x, y) == 0;
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, p);
    return ink;
}

TEST(TextDraw, WidthsCountCharactersInTheFontThatHasThem) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    XFontStruct* f = xf::load_font_cached(dpy, kFont);
    ASSERT_NE(f, nullptr);
    const int cell = XTextWidth(f, "M", 1);
    const struct {
        const char* what;
        std::string text;
        int cells;  // in the font's cell width; CJK is two
    } cases[] = {
        {"ascii", "abc", 3},
        {"latin-1", "é", 1},
        {"greek and cyrillic", "ΩЖ", 2},
        {"a box for what no font has", "\xf0\x9d\x84\x9e", 1},
        {"a stray byte", "\xff", 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(xf::text_width(f, c.text), c.cells * cell) << c.what;
    EXPECT_GE(xf::text_width(f, "日本"), 2 * 12) << "CJK from a fallback, wide";
    EXPECT_EQ(xf::text_width(f, "a日b"), xf::text_width(f, "a") + xf::text_width(f, "日") + xf::text_width(f, "b"));
    EXPECT_EQ(xf::text_width(nullptr, "é日"), 16) << "8 px a character without a font";
}

TEST(TextDraw, GlyphsFromFallbacksAndBoxesLeaveInk) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    XFontStruct* f = xf::load_font_cached(dpy, kFont);
    ASSERT_NE(f, nullptr);
    const int box = ink_of(f, "\xf0\x9d\x84\x9e");
    EXPECT_GT(box, 10) << "an outline";
    EXPECT_LT(box, 40) << "one pixel wide";
    EXPECT_GT(ink_of(f, "龍"), box + 10) << "a dense CJK glyph is not a box";
    EXPECT_GT(ink_of(f, "Ж"), 8);
    EXPECT_EQ(ink_of(f, "abc"), ink_of(f, "a") + ink_of(f, "b") + ink_of(f, "c"));
    // A font the toolkit did not load has no fallbacks: what it lacks is a box.
    XFontStruct* plain = XLoadQueryFont(dpy, "-misc-fixed-medium-r-normal--13-*-iso8859-1");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(xf::text_width(plain, "日"), XTextWidth(plain, "M", 1));
    EXPECT_EQ(ink_of(plain, "日"), box);
    XFreeFont(dpy, plain);
}

// Fallbacks are loaded once each, when a character first needs them; one beyond
// the BMP (a box in every font) needs none.
TEST(TextDraw, FallbacksLoadOnceAndNotForCharactersNoFontCanHave) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    // A size no other test draws with, so its fallbacks start unloaded.
    XFontStruct* f = xf::load_font_cached(dpy, "-misc-fixed-medium-r-normal--14-*");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(xf::text_fallbacks_loaded(f), 0);
    const struct {
        const char* what;
        std::string text;
    } none[] = {
        {"a box beyond the BMP", "\xf0\x9d\x84\x9e"},
        {"ASCII and Latin-1, the font's own", "abc\xc3\xa9"},
        {"an emoji", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : none) {
        EXPECT_EQ(xf::text_width(f, c.text), xf::text_width(f, "M") * int(xf::utf8_count(c.text))) << c.what;
        EXPECT_EQ(xf::text_fallbacks_loaded(f), 0) << c.what;
    }
    xf::text_width(f, "\xe9\xbe\x8d\xed\x95\x9c");  // CJK and Hangul: any of them may be needed
    const int loaded = xf::text_fallbacks_loaded(f);
    EXPECT_GT(loaded, 0);
    EXPECT_LE(loaded, 6);
    xf::text_width(f, "\xe9\xbe\x8d\xed\x95\x9c\xe6\x97\xa5\xf0\x9d\x84\x9e");
    EXPECT_EQ(xf::text_fallbacks_loaded(f), loaded) << "each font is loaded once";
}

}  // namespace
