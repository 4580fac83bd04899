// Cards and flat shapes drawn into real windows.
#include <gtest/gtest.h>

#include <vector>

#include "look_fixture.h"
#include "toolkit/card.h"
#include "toolkit/render_cache.h"
#include "toolkit/shapes.h"
#include "xvfb.h"

namespace {


// Draws cards, fills, outlines and controls into an X window and checks them in two ways: by
// reading pixels back, and by finding the entry the drawing left in the card cache. That cache is
// shared by the process, so SetUp empties it; a key found afterwards tells which size, radius,
// colours and shadow were chosen. After rounded_on() shapes with RGB colours become cards,
// otherwise they are drawn flat. The base fixture is set up before the window and torn down after
// it.
class ShapesX : public LookTest {
protected:
    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;

    void SetUp() override {
        LookTest::SetUp();
        dpy = xvfb_display();
        ASSERT_TRUE(dpy);
        win = xvfb_window(400, 300, kGrey);
        xf::card_cache().clear();
        gc = XCreateGC(dpy, win, 0, nullptr);
    }
    void TearDown() override {
        if (gc) XFreeGC(dpy, gc);
        if (win) XDestroyWindow(dpy, win);
        LookTest::TearDown();
    }
    unsigned long at(int x, int y) {
        XSync(dpy, False);
        return xvfb_pixel(win, x, y);
    }
    std::vector<unsigned long> row(int y, int x1, int x2) {
        std::vector<unsigned long> v;
        for (int x = x1; x < x2; ++x) v.push_back(at(x, y));
        return v;
    }
    // Each colour is given as RGB and as a pixel, and the two must agree: cards are computed from
    // the RGB values, while flat shapes use the pixels.
    SStyle style() {
        SStyle s;
        const int scr = PVXDefaultScreen(dpy);
        s.bg = {200, 200, 200};
        s.bg_pixel = xf::alloc_color_cached(dpy, scr, 200, 200, 200);
        s.border = {0, 0, 160};
        s.border_pixel = xf::alloc_color_cached(dpy, scr, 0, 0, 160);
        s.has_rgb = true;
        s.radius = 6;
        s.line_width = 1;
        return s;
    }
    // The shadow is compared exactly, so callers have to form the same product as the drawing
    // code, such as 0.5 * token. The pointer refers to the cache's own key and is lost when the
    // cache is cleared.
    static const xf::CardKey* cached(int w, int h, double shadow_alpha) {
        for (const auto& [key, card] : xf::card_cache())
            if (key.width == w && key.height == h && key.shadow_alpha == shadow_alpha) return &key;
        return nullptr;
    }
};

// Expected result of compositing: the card's top byte is its alpha, and each channel is mixed
// separately with truncating division. With alpha 128, 200 over 100 gives (200 * 128 + 100 * 127)
// / 255 = 150. The top byte of the result stays 0.
uint32_t blend(uint32_t card, uint32_t dst) {
    const uint32_t a = card >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((card >> shift) & 255) * a + ((dst >> shift) & 255) * (255 - a)) / 255) << shift;
    return out;
}

}  // namespace

TEST_F(ShapesX, CardIsCompositedOverTheWindow) {
    const Srgb top{220, 220, 220}, bottom{180, 180, 180}, border{0, 0, 200};
    ASSERT_TRUE(xf::draw_card(dpy, win, gc, 100, 100, 200, 134, 8, top, bottom, border, 1.0, nullptr));
    const xf::CardKey* key = cached(100, 34, xf::design_ref().shadow_alpha);
    ASSERT_NE(key, nullptr);
    const xf::CachedCard& card = xf::card_cache().at(*key);
    EXPECT_EQ(card.margin, 24);
    // Every pixel of the image area is the card over grey; outside it grey stays.
    const int ox = 100 - card.margin, oy = 100 - card.margin;
    // The rows run from the top of the shadow margin through the card to the last row of the
    // image; columns are sampled seven apart.
    for (int y : {oy, 100, 117, 133, 140, oy + card.height - 1})
        for (int x = ox; x < ox + card.width; x += 7)
            ASSERT_EQ(at(x, y), blend(card.pixels[(y - oy) * card.width + (x - ox)], kGrey)) << x << "," << y;
    EXPECT_EQ(at(ox - 1, 117), kGrey);
    EXPECT_EQ(at(150, oy + card.height), kGrey);
    // 220 - 20.6 rounds to 199, which is 0xc7 in each channel.
    EXPECT_EQ(at(150, 117), 0xc7c7c7u);  // row 17 of 34: lround(220 - 40 * 17 / 33)
}

TEST_F(ShapesX, CardPartlyOffTheLeftEdgeIsClipped) {
    const Srgb c{30, 160, 90};
    ASSERT_TRUE(xf::draw_card(dpy, win, gc, -20, 50, 80, 90, 6, c, c, c, 0.0, nullptr));
    const xf::CardKey* key = cached(100, 40, 0.0);
    ASSERT_NE(key, nullptr);
    const xf::CachedCard& card = xf::card_cache().at(*key);
    const int ox = -20 - card.margin, oy = 50 - card.margin;
    // The image starts left of the window, so window column 0 shows image column 20 + margin;
    // clipping must skip the columns before it.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(at(x, 70), blend(card.pixels[(70 - oy) * card.width + (x - ox)], kGrey)) << x;
    EXPECT_EQ(at(0, 70), 0x1ea05au);
}

TEST_F(ShapesX, TinyOrOffscreenCards) {
    const Srgb c{1, 2, 3};
    // Two pixels wide, then two high, then with its right edge left of its left edge: all are
    // refused. Three pixels a side is accepted, as the cache test below relies on.
    EXPECT_FALSE(xf::draw_card(dpy, win, gc, 10, 10, 12, 40, 4, c, c, c, 1.0, nullptr));
    EXPECT_FALSE(xf::draw_card(dpy, win, gc, 10, 10, 40, 12, 4, c, c, c, 1.0, nullptr));
    EXPECT_FALSE(xf::draw_card(dpy, win, gc, 40, 10, 10, 40, 4, c, c, c, 1.0, nullptr));
    // Entirely outside the window counts as drawn.
    EXPECT_TRUE(xf::draw_card(dpy, win, gc, 1000, 1000, 1100, 1040, 4, c, c, c, 1.0, nullptr));
    EXPECT_EQ(at(399, 299), kGrey);
}

// Regression: reading back a window that is not mapped, or partly off the
// screen, is a protocol error that ended the program; now the card is put
// opaque over the backdrop instead.
TEST_F(ShapesX, UnreadableDestinationGetsTheOpaqueCard) {
    const int scr = PVXDefaultScreen(dpy);
    Window hidden = XCreateSimpleWindow(dpy, PVXRootWindow(dpy, scr), 0, 0, 200, 100, 0, 0, kGrey);
    const Srgb c{30, 160, 90};
    EXPECT_TRUE(xf::draw_card(dpy, hidden, gc, 10, 10, 110, 50, 6, c, c, c, 1.0, nullptr));
    // X errors arrive asynchronously; the sync brings out one caused by the drawing while the
    // window still exists.
    XSync(dpy, False);
    XDestroyWindow(dpy, hidden);

    Window half_off = xvfb_window(200, 100, kGrey, -50, 0);
    const Srgb backdrop{13, 17, 23};
    EXPECT_TRUE(xf::draw_card(dpy, half_off, gc, 0, 0, 150, 60, 6, c, c, c, 1.0, &backdrop));
    XSync(dpy, False);
    EXPECT_EQ(xvfb_pixel(half_off, 100, 30), 0x1ea05au);
    // Column 170 is 20 pixels past the card's right edge but still within its shadow margin, so
    // the opaque image covers it with the backdrop.
    EXPECT_EQ(xvfb_pixel(half_off, 170, 30), 0x0d1117u);  // the backdrop beside the card
    EXPECT_EQ(xvfb_pixel(half_off, 190, 30), kGrey);      // beyond the image
    XDestroyWindow(dpy, half_off);
}

TEST_F(ShapesX, RadiusRulesOfFillAndPolishedControl) {
    rounded_on();
    SStyle s = style();
    XFontStruct* f13 = xf::load_font_cached(dpy, "-misc-fixed-medium-r-normal--13-*");
    ASSERT_NE(f13, nullptr);
    s.font = f13;
    const double token = xf::design_ref().shadow_alpha;
    xf::fill_rounded_rect(dpy, win, gc, s, 10, 10, 110, 44);
    // Fills cache their card at half the shadow token and controls at the full one, which keeps
    // the two 400 by 200 cards apart.
    xf::fill_rounded_rect(dpy, win, gc, s, 0, 0, 400, 200);
    xf::draw_polished_control(dpy, win, gc, s, 0, 0, 400, 200);
    xf::draw_polished_control(dpy, win, gc, s, 0, 0, 12, 10);
    ASSERT_NE(cached(100, 34, 0.5 * token), nullptr);
    EXPECT_EQ(cached(100, 34, 0.5 * token)->radius, 8);
    // At the same size the fill gets the large-area radius of 18, but the control keeps 8.
    EXPECT_EQ(cached(400, 200, 0.5 * token)->radius, 18);
    EXPECT_EQ(cached(400, 200, token)->radius, 8);
    EXPECT_EQ(cached(12, 10, token)->radius, 5);  // half the smaller side
    const xf::CardKey* k = cached(100, 34, 0.5 * token);
    // 200 + 55 * 0.07 = 203.85 rounds to 204, and 200 less 5% is 190.
    EXPECT_EQ(k->top.r, 204);     // tint of 200
    EXPECT_EQ(k->bottom.r, 190);  // shade of 200
    EXPECT_EQ(k->border_color.b, 160);
}

TEST_F(ShapesX, OutlineOverACardOnlyWhenWide) {
    rounded_on();
    SStyle s = style();
    xf::fill_rounded_rect(dpy, win, gc, s, 50, 50, 250, 90);
    EXPECT_TRUE(xf::rounded_fill_rect().active);
    const std::vector<unsigned long> before = row(50, 60, 240);
    // The fill left a marker for this rectangle. The outline uses it up and, at one pixel wide,
    // draws nothing, so the row keeps the card's own border.
    xf::draw_rounded_outline(dpy, win, gc, s, 50, 50, 250, 90);
    EXPECT_FALSE(xf::rounded_fill_rect().active);
    EXPECT_EQ(row(50, 60, 240), before);

    xf::fill_rounded_rect(dpy, win, gc, s, 50, 50, 250, 90);
    s.line_width = 2;
    xf::draw_rounded_outline(dpy, win, gc, s, 50, 50, 250, 90);
    EXPECT_EQ(at(120, 50), s.border_pixel);
    // The marker only covers its own rectangle.
    xf::fill_rounded_rect(dpy, win, gc, s, 50, 100, 250, 140);
    s.line_width = 1;
    // The marker is for rows 100 to 140, so this outline at 150 is drawn although its line is only
    // one pixel wide.
    xf::draw_rounded_outline(dpy, win, gc, s, 50, 150, 250, 190);
    EXPECT_EQ(at(120, 150), s.border_pixel);
}

TEST_F(ShapesX, FlatFillAndOutline) {
    SStyle s = style();  // look inactive: flat
    xf::fill_rounded_rect(dpy, win, gc, s, 10, 10, 60, 20);  // 12 >= 10: plain rectangle
    EXPECT_FALSE(xf::rounded_fill_rect().active);
    EXPECT_EQ(at(10, 10), s.bg_pixel);
    EXPECT_EQ(at(59, 19), s.bg_pixel);
    // A fill leaves out its right and bottom coordinates, whereas the outlines below include
    // theirs: x = 200 and (350, 250) carry the border.
    EXPECT_EQ(at(60, 20), kGrey);
    xf::fill_rounded_rect(dpy, win, gc, s, 100, 100, 200, 140);
    EXPECT_EQ(at(100, 100), kGrey);  // the corner is rounded off
    EXPECT_EQ(at(150, 100), s.bg_pixel);
    EXPECT_EQ(at(100, 120), s.bg_pixel);
    xf::draw_rounded_outline(dpy, win, gc, s, 100, 100, 200, 140);
    EXPECT_EQ(at(150, 100), s.border_pixel);
    EXPECT_EQ(at(200, 120), s.border_pixel);
    s.radius = 0;
    xf::draw_rounded_outline(dpy, win, gc, s, 300, 200, 350, 250);
    EXPECT_EQ(at(300, 200), s.border_pixel);
    EXPECT_EQ(at(350, 250), s.border_pixel);
    // With the look on but no RGB colours the flat look is used as well.
    rounded_on();
    s.has_rgb = false;
    s.bg_pixel = 0x00ff00;
    xf::fill_rounded_rect(dpy, win, gc, s, 10, 250, 60, 290);
    EXPECT_EQ(at(10, 250), 0x00ff00u);
}

TEST_F(ShapesX, CardCacheIsEmptiedPast1024Entries) {
    const Srgb c{90, 90, 90};
    int w = 3;
    // Each pass uses a new width, 3 to 1027, and so adds one key. The loop ends with w at 1028, a
    // width not cached yet.
    while (xf::card_cache().size() < 1025)
        ASSERT_TRUE(xf::draw_card(dpy, win, gc, 0, 0, w++, 3, 0, c, c, c, 0.0, nullptr));
    ASSERT_TRUE(xf::draw_card(dpy, win, gc, 0, 0, 3, 3, 0, c, c, c, 0.0, nullptr));  // a hit
    EXPECT_EQ(xf::card_cache().size(), 1025u);
    // A miss with more than 1024 entries clears the cache before storing its own card, hence a
    // size of 1; the hit above cleared nothing.
    ASSERT_TRUE(xf::draw_card(dpy, win, gc, 0, 0, w, 3, 0, c, c, c, 0.0, nullptr));
    EXPECT_EQ(xf::card_cache().size(), 1u);
}

TEST_F(ShapesX, PolishedControlTooSmallForACardIsFlat) {
    rounded_on();
    SStyle s = style();
    s.radius = 0;
    // From 10 to 12 is only two pixels wide, below the smallest card, so the control falls back to
    // a flat fill and outline and caches nothing.
    xf::draw_polished_control(dpy, win, gc, s, 10, 10, 12, 40);
    EXPECT_EQ(at(10, 20), s.border_pixel);  // outline of the flat look
    EXPECT_EQ(at(11, 20), s.bg_pixel);
    EXPECT_TRUE(xf::card_cache().empty());
}
