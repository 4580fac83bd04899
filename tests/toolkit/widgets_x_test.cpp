// Widgets drawn into a real window, checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "look_fixture.h"
#include "toolkit/button.h"
#include "toolkit/entry.h"
#include "toolkit/label.h"
#include "toolkit/render_cache.h"
#include "toolkit/text_view.h"
#include "xvfb.h"

namespace {

constexpr unsigned long kFg = 0x141414, kBg = 0xe1e1e1, kBgAlt = 0x787878, kBorder = 0x3c3c3c;

class WidgetsX : public LookTest {
protected:
    Display* dpy = nullptr;
    SStyle_Manager styles;
    XImage* shot = nullptr;

    void SetUp() override {
        LookTest::SetUp();
        dpy = xvfb_display();
        ASSERT_TRUE(dpy);
        const int scr = PVXDefaultScreen(dpy);
        g_display = dpy;
        g_window = xvfb_window(760, 560, kGrey);
        g_gc = XCreateGC(dpy, g_window, 0, nullptr);
        styles.display = dpy;
        styles.window = g_window;
        styles.screen = scr;
        styles.gc = g_gc;
        styles.add_style_ex("default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20},
                            6, 1, "-misc-fixed-medium-r-normal--13-*");
        ASSERT_EQ(styles.styles.size(), 1u);
        ASSERT_EQ(XTextWidth(styles.styles[0].font, "M", 1), 7);  // 7x13
        g_styles = &styles;
    }
    void TearDown() override {
        if (shot) XDestroyImage(shot);
        if (g_gc) XFreeGC(dpy, g_gc);
        if (g_window) XDestroyWindow(dpy, g_window);
        g_display = nullptr;
        g_window = 0;
        g_gc = nullptr;
        g_styles = nullptr;
        LookTest::TearDown();
    }
    // Reads the window once; at() then reads from that copy.
    void snap() {
        XSync(dpy, False);
        if (shot) XDestroyImage(shot);
        shot = XGetImage(dpy, g_window, 0, 0, 760, 560, AllPlanes, ZPixmap);
        ASSERT_TRUE(shot);
    }
    unsigned long at(int x, int y) { return XGetPixel(shot, x, y) & 0xffffff; }
    // Columns of the band [y1, y2) that hold the pixel value.
    std::vector<int> columns_with(unsigned long pixel, int x1, int x2, int y1, int y2) {
        std::vector<int> cols;
        for (int x = x1; x < x2; ++x)
            for (int y = y1; y < y2; ++y)
                if (at(x, y) == pixel) {
                    cols.push_back(x);
                    break;
                }
        return cols;
    }
    void clear() {
        XClearWindow(dpy, g_window);
        XSync(dpy, False);
    }
    std::vector<unsigned long> area(int x1, int y1, int x2, int y2) {
        std::vector<unsigned long> v;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) v.push_back(at(x, y));
        return v;
    }
    static std::vector<bool> ink(const std::vector<unsigned long>& pixels) {
        std::vector<bool> v;
        for (unsigned long p : pixels) v.push_back(p == kFg);
        return v;
    }
    // What XDrawString alone gives at (x, y) in the style's font and colour.
    std::vector<unsigned long> reference_text(const char* s, int x, int y, int x1, int y1, int x2,
                                              int y2) {
        clear();
        XSetFont(dpy, g_gc, styles.styles[0].font->fid);
        XSetForeground(dpy, g_gc, kFg);
        XDrawString(dpy, g_window, g_gc, x, y, s, (int)strlen(s));
        snap();
        return area(x1, y1, x2, y2);
    }
};

}  // namespace

TEST_F(WidgetsX, ButtonLooksPressedAndFocused) {
    GtkButton* b = make_button("OK", 20, 170);
    b->draw();
    snap();
    EXPECT_EQ(at(30, 137), kBg);
    EXPECT_EQ(at(20, 132), kGrey);  // flat look: the corner is rounded off
    EXPECT_EQ(at(105, 132), kBorder);
    EXPECT_EQ(at(20, 149), kBorder);
    ASSERT_TRUE(b->on_button_press(100, 150, 1));
    b->draw();
    snap();
    EXPECT_EQ(at(30, 137), kBgAlt);
    EXPECT_EQ(at(23, 149), kBorder);  // the focus ring at 3 pixels inside
    ASSERT_TRUE(b->on_button_release(100, 150, 1));
    b->draw();
    snap();
    EXPECT_EQ(at(30, 137), kBg);
    EXPECT_EQ(at(23, 149), kBorder);
    // The caption is centred: 14 pixels wide in 170.
    std::vector<int> cols = columns_with(kFg, 20, 190, 134, 164);
    ASSERT_FALSE(cols.empty());
    EXPECT_GE(cols.front(), 20 + 78);
    EXPECT_LT(cols.back(), 20 + 78 + 14);
    delete b;
}

TEST_F(WidgetsX, LongCaptionsAreFittedInside) {
    for (bool rounded : {false, true}) {
        xf::design_ref().enabled = rounded;
        clear();
        GtkButton* b = make_button("Show the example data of a two-file tree", 200, 100);
        b->draw();
        snap();
        std::vector<int> cols = columns_with(kFg, 150, 350, 134, 164);
        ASSERT_FALSE(cols.empty()) << rounded;
        const int inset = rounded ? 14 : 2;
        EXPECT_GE(cols.front(), 200 + inset) << rounded;
        EXPECT_LT(cols.back(), 300 - inset) << rounded;
        delete b;
    }
}

TEST_F(WidgetsX, ButtonWithoutFontOrStylesDrawsNoCaption) {
    SStyle_Manager none;
    GtkButton* b = make_button("Create manifest", 20, 170);
    b->styles = &none;  // default style: no font, black pixels
    b->draw();
    snap();
    EXPECT_TRUE(columns_with(kFg, 20, 190, 132, 166).empty());
    delete b;
}

TEST_F(WidgetsX, LabelLineSitsWhereTheLayoutSays) {
    // 22 pixels high, 13-pixel font: line height 15, top y1 + 3, baseline + 11.
    for (bool rounded : {false, true}) {
        xf::design_ref().enabled = rounded;
        clear();
        GtkLabel* l = make_label("&Directory:", 17, 115);
        l->draw();
        snap();
        const std::vector<unsigned long> drawn = area(0, 0, 200, 60);
        const int x = 20 + (rounded ? 14 : 2);
        EXPECT_EQ(drawn, reference_text("Directory:", x, 17 + 3 + 11, 0, 0, 200, 60)) << rounded;
        delete l;
    }
}

TEST_F(WidgetsX, LabelAlignmentAndTooSmallHeight) {
    GtkLabel* l = make_label("abc", 17, 115);
    l->xalign = 1.0;
    l->draw();
    snap();
    const std::vector<unsigned long> right = area(0, 0, 200, 60);
    EXPECT_EQ(right, reference_text("abc", 135 - 2 - 21, 31, 0, 0, 200, 60));
    clear();
    l->y2 = l->y1 + 10;  // the line does not fit: nothing is drawn
    l->draw();
    snap();
    EXPECT_TRUE(columns_with(kFg, 0, 200, 0, 60).empty());
    delete l;
}

TEST_F(WidgetsX, FocusedEmptyEntryShowsPlaceholderAndCursor) {
    GtkEntry* e = make_entry("type here", 12);
    e->has_focus = true;
    e->draw();
    snap();
    const int origin = 145 + 8;
    // The cursor bar in 20,20,20; the focus ring left the GC two pixels wide.
    EXPECT_EQ(at(origin, 12 + 5), kFg);
    EXPECT_EQ(at(origin, 44 - 6), kFg);
    EXPECT_EQ(at(origin - 1, 30), kFg);
    std::vector<int> muted = columns_with(0x969696, 145, 740, 12, 44);
    ASSERT_FALSE(muted.empty());
    EXPECT_GE(muted.front(), origin);
    EXPECT_LT(muted.back(), origin + 9 * 7);
    EXPECT_EQ(at(145, 30), 0x3c78c8u);  // the focus ring in the accent colour
    delete e;
}

TEST_F(WidgetsX, EntrySelectionAndClipping) {
    GtkEntry* e = make_entry("", 12);
    e->set_text("abcdef");
    e->anchor = 1;
    e->cursor = 4;
    e->draw();
    snap();
    const int origin = 145 + 8;
    EXPECT_EQ(at(origin + 7, 18), 0xb4cdf5u);   // highlight from 7 to 28
    EXPECT_EQ(at(origin + 27, 18), 0xb4cdf5u);
    EXPECT_EQ(at(origin + 28, 18), 0xffffffu);  // entry background
    EXPECT_EQ(at(origin + 6, 18), 0xffffffu);

    // A long scrolled text draws only the bytes that reach into the band.
    clear();
    e->set_text(std::string(200, 'M'));
    e->draw();
    snap();
    std::vector<int> cols = columns_with(kFg, 0, 760, 12, 44);
    ASSERT_FALSE(cols.empty());
    EXPECT_GT(cols.front(), 145 + 3 - 7);
    EXPECT_LT(cols.back(), 740 - 3 + 7);
    delete e;
}

TEST_F(WidgetsX, ViewCursorAtAWrapPointIsDrawnOnTheUpperRow) {
    GtkTextView v(dpy, PVXDefaultScreen(dpy), g_window, g_gc, &styles, 20, 204, 120, 512);
    v.cursor_color = {250, 0, 0};
    v.text = std::string(20, 'x');  // 84 pixels fit: rows of 12 and 8
    v.has_focus = true;
    v.cursor = 12;
    v.draw();
    snap();
    const int left = 26, top = 210, rh = 17;
    EXPECT_EQ(at(left + 84, top + 1), 0xfa0000u);
    EXPECT_EQ(at(left + 84, top + rh - 4), 0xfa0000u);  // two pixels wide, butt ends
    EXPECT_EQ(at(left + 84, top + rh - 2), 0xffffffu);
    EXPECT_TRUE(columns_with(0xfa0000, 20, 120, top + rh, top + 2 * rh).empty());
    v.cursor = 13;
    clear();
    v.draw();
    snap();
    EXPECT_EQ(at(left + 7, top + rh + 1), 0xfa0000u);
    EXPECT_TRUE(columns_with(0xfa0000, 20, 120, top, top + rh).empty());
}

TEST_F(WidgetsX, ViewRowsCursorOutOfViewAndEmptyText) {
    GtkTextView v(dpy, PVXDefaultScreen(dpy), g_window, g_gc, &styles, 20, 204, 740, 512);
    v.cursor_color = {250, 0, 0};
    v.has_focus = true;
    v.draw();
    snap();
    EXPECT_EQ(at(26, 211), 0xfa0000u);  // empty text: the cursor at the text origin
    std::string text;
    for (int i = 0; i < 60; ++i) text += "row " + std::to_string(i) + "\n";
    v.text = text;
    ASSERT_TRUE(v.on_key(XK_Page_Down, ""));
    ASSERT_EQ(v.top_row, 17);  // (308 - 12) / 17 rows a page
    clear();
    v.draw();
    snap();
    EXPECT_TRUE(columns_with(0xfa0000, 20, 740, 204, 512).empty());
    // The first row shown is "row 17", at the text origin.
    const std::vector<bool> drawn = ink(area(26, 210, 80, 227));
    EXPECT_EQ(drawn, ink(reference_text("row 17", 26, 210 + 11, 26, 210, 80, 227)));
    // Indexes left stale by a text replaced behind the view's back.
    v.text = "ab";
    v.cursor = 90;
    v.top_row = 70;
    v.draw();
    v.top_row = -5;
    v.draw();
    snap();
    EXPECT_EQ(at(26 + 14, 211), 0xfa0000u);
}

TEST_F(WidgetsX, CardLookDrawsEveryWidget) {
    rounded_on();
    pv_theme_active_ref() = &kPvThemes[0];
    GtkEntry* e = make_entry("placeholder", 12);
    GtkButton* b = make_button("Verify manifest", 200, 170);
    GtkLabel* l = make_label("Status", 176, 720);
    GtkTextView v(dpy, PVXDefaultScreen(dpy), g_window, g_gc, &styles, 20, 204, 740, 512);
    v.text = "line one\nline two";
    e->has_focus = v.has_focus = b->has_focus = true;
    for (int i = 0; i < 2; ++i) {
        e->draw();
        b->draw();
        l->draw();
        v.draw();
    }
    snap();
    // Panels are cards now: the view's middle holds its gradient, not the window grey.
    EXPECT_NE(at(600, 400), kGrey);
    EXPECT_NE(at(250, 137), kGrey);
    delete e;
    delete b;
    delete l;
}

// A selection shows as a band under its text, the selected characters in the
// selection's text colour, the rest in the style's; a scroll repaints the same.
TEST_F(WidgetsX, ViewSelectionBandAndItsText) {
    GtkTextView v(dpy, PVXDefaultScreen(dpy), g_window, g_gc, &styles, 20, 204, 740, 512);
    v.selection_color = {0, 0, 250};
    v.selection_text_color = {0, 250, 0};
    v.text = "abcdef\nghijkl";
    v.anchor = 2;  // "cdef", the line end and "gh"
    v.cursor = 9;
    v.draw();
    snap();
    const int left = 26, top = 210, rh = 17;  // 7x13: 7 pixels a character
    // Row 0: "ab" in the style's text colour on white, "cdef" green on blue.
    EXPECT_FALSE(columns_with(0x141414, left, left + 14, top, top + rh).empty());
    EXPECT_TRUE(columns_with(0x0000fa, left, left + 14, top, top + rh).empty());
    EXPECT_FALSE(columns_with(0x00fa00, left + 14, left + 42, top, top + rh).empty());
    EXPECT_TRUE(columns_with(0x141414, left + 14, left + 42, top, top + rh).empty());
    EXPECT_EQ(at(left + 43, top + 1), 0x0000fau);  // the selected line end
    // Row 1: "gh" selected, "ijkl" not.
    EXPECT_FALSE(columns_with(0x00fa00, left, left + 14, top + rh, top + 2 * rh).empty());
    EXPECT_TRUE(columns_with(0x00fa00, left + 14, left + 42, top + rh, top + 2 * rh).empty());
    EXPECT_FALSE(columns_with(0x141414, left + 14, left + 42, top + rh, top + 2 * rh).empty());
    const std::vector<unsigned long> inside = area(26, 210, 734, 506);
    clear();
    ASSERT_TRUE(v.draw_text_only());  // the inside alone, over the kept blank panel
    snap();
    EXPECT_EQ(area(26, 210, 734, 506), inside);
}
