// Wrapping, cursor rows, scrolling and clicks of the view, without a font
// (8 pixels per byte, rows 16 pixels high), so no display is needed.
#include <gtest/gtest.h>

#include "look_fixture.h"
#include "toolkit/text_view.h"

using Rows = std::vector<std::pair<int, int>>;

class TextViewTest : public LookTest {
protected:
    SStyle_Manager styles;

    // Width 100: 100 - 2 * 6 - 4 = 84 pixels, ten bytes a row.
    GtkTextView narrow(const std::string& text, int height = 308) {
        GtkTextView v(nullptr, 0, 0, nullptr, &styles, 20, 204, 120, 204 + height);
        v.text = text;
        return v;
    }
    static Rows rows_of(GtkTextView& v) {
        Rows r;
        v.build_lines(r);
        return r;
    }
    static void key(GtkTextView& v, unsigned long k) { ASSERT_TRUE(v.on_key(k, "")); }
};

TEST_F(TextViewTest, BuiltWithTheThemeOrBuiltInColours) {
    GtkTextView plain = narrow("");
    EXPECT_EQ(plain.type_name, "GtkTextView");
    EXPECT_EQ(plain.bg_color.r, 255);
    EXPECT_EQ(plain.focus_color.r, 60);
    EXPECT_EQ(plain.cursor_color.b, 20);
    EXPECT_TRUE(plain.wrap);
    EXPECT_EQ(plain.pad, 6);
    const PvTheme& t = kPvThemes[1];
    pv_theme_active_ref() = &t;
    GtkTextView themed = narrow("");
    EXPECT_EQ(themed.bg_color.g, t.surface.g);
    EXPECT_EQ(themed.focus_color.b, t.accent.b);
    EXPECT_EQ(themed.cursor_color.r, t.fg.r);
}

TEST_F(TextViewTest, WrapsLogicalLinesIntoRows) {
    struct Case {
        std::string text;
        Rows rows;
    } cases[] = {
        {"", {{0, 0}}},
        {"abc", {{0, 3}}},
        {"abcdefghij", {{0, 10}}},  // exact fit: no empty row after it
        {"abcdefghijklmnopqrst", {{0, 10}, {10, 10}}},
        {"abcdefghijklmnopqrstuvwxy", {{0, 10}, {10, 10}, {20, 5}}},  // no space: cut
        {"hello world again", {{0, 6}, {6, 6}, {12, 5}}},  // the space ends the row
        {"ab\n", {{0, 2}, {3, 0}}},
        {"\n", {{0, 0}, {1, 0}}},
        {"a\n\nb", {{0, 1}, {2, 0}, {3, 1}}},
        {"abcdefghij \nx", {{0, 11 - 1}, {10, 1}, {12, 1}}},
        {"         abc", {{0, 9}, {9, 3}}},
    };
    for (Case& c : cases) {
        GtkTextView v = narrow(c.text);
        EXPECT_EQ(rows_of(v), c.rows) << c.text;
    }
}

TEST_F(TextViewTest, WrappingOffOrNoRoomKeepsLogicalLines) {
    GtkTextView v = narrow("abcdefghijklmnopqrstuvwxy\nz");
    v.wrap = false;
    EXPECT_EQ(rows_of(v), (Rows{{0, 25}, {26, 1}}));
    GtkTextView tiny(nullptr, 0, 0, nullptr, &styles, 0, 0, 26, 100);  // 26 - 12 - 4 = 10
    tiny.text = "abcdefghijklmnop";
    EXPECT_EQ(rows_of(tiny), (Rows{{0, 16}}));
}

TEST_F(TextViewTest, PaddingAndRowCount) {
    GtkTextView v = narrow("", 308);
    EXPECT_EQ(v.pad_px(), 6);
    EXPECT_EQ(v.visible_rows(), (308 - 12) / 16);
    rounded_on();
    EXPECT_EQ(v.pad_px(), 14);
    EXPECT_EQ(v.visible_rows(), (308 - 28) / 16);
    v.pad = 20;
    EXPECT_EQ(v.pad_px(), 20);
    GtkTextView flat = narrow("", 10);
    xf::design_ref().enabled = false;
    EXPECT_EQ(flat.visible_rows(), 1);  // at least one
}

TEST_F(TextViewTest, CursorAtAWrapPointBelongsToTheUpperRow) {
    GtkTextView v = narrow("abcdefghijklmnopqrstuvwxy", 30);  // one visible row
    ASSERT_EQ(v.visible_rows(), 1);
    v.has_focus = true;
    v.top_row = 1;
    v.cursor = 10;
    v.ensure_cursor_visible();
    EXPECT_EQ(v.top_row, 0);
    key(v, XK_Right);
    EXPECT_EQ(v.top_row, 1);
    v.cursor = 25;
    v.ensure_cursor_visible();
    EXPECT_EQ(v.top_row, 2);
}

TEST_F(TextViewTest, PagingMovesTheTopRowNotTheCursor) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line\n";
    text.pop_back();  // 40 rows
    GtkTextView v = narrow(text);
    v.has_focus = true;
    ASSERT_EQ(v.visible_rows(), 18);
    key(v, XK_Page_Down);
    EXPECT_EQ(v.top_row, 18);
    key(v, XK_Page_Down);
    EXPECT_EQ(v.top_row, 22);  // the last page ends at the last row
    key(v, XK_Page_Up);
    EXPECT_EQ(v.top_row, 4);
    key(v, XK_Page_Up);
    EXPECT_EQ(v.top_row, 0);
    EXPECT_EQ(v.cursor, 0);
    key(v, XK_Page_Down);
    key(v, XK_Right);  // the cursor's row comes back into view
    EXPECT_EQ(v.top_row, 0);

    GtkTextView few = narrow("one\ntwo");
    few.has_focus = true;
    key(few, XK_Page_Down);
    EXPECT_EQ(few.top_row, 0);

    // Up on the first line and Down on the last move nothing but still scroll
    // back to the cursor (found by fuzz_text_view).
    key(v, XK_Page_Down);
    ASSERT_EQ(v.top_row, 18);
    key(v, XK_Up);
    EXPECT_EQ(v.cursor, 1);
    EXPECT_EQ(v.top_row, 0);
    v.cursor = int(text.size());
    key(v, XK_End);
    key(v, XK_Page_Up);
    key(v, XK_Page_Up);
    ASSERT_EQ(v.top_row, 0);
    key(v, XK_Down);
    EXPECT_EQ(v.cursor, int(text.size()));
    EXPECT_EQ(v.top_row, 22);
}

TEST_F(TextViewTest, UpAndDownKeepTheColumnByLogicalLine) {
    GtkTextView v = narrow("abcde\n0123456789abcdefg\nxy");
    v.has_focus = true;
    v.cursor = 6 + 12;
    key(v, XK_Up);
    EXPECT_EQ(v.cursor, 5);  // clamped to the end of the 5-byte line
    key(v, XK_Up);
    EXPECT_EQ(v.cursor, 5);  // first line: nothing
    v.cursor = 2;
    key(v, XK_Down);
    EXPECT_EQ(v.cursor, 8);
    v.cursor = 6 + 15;
    key(v, XK_Down);
    EXPECT_EQ(v.cursor, 24 + 2);
    key(v, XK_Down);
    EXPECT_EQ(v.cursor, 26);  // last line: nothing
}

TEST_F(TextViewTest, HomeEndLeftRight) {
    GtkTextView v = narrow("ab\ncd");
    v.has_focus = true;
    v.cursor = 4;
    key(v, XK_Home);
    EXPECT_EQ(v.cursor, 3);
    key(v, XK_Home);
    EXPECT_EQ(v.cursor, 3);
    key(v, XK_End);
    EXPECT_EQ(v.cursor, 5);
    key(v, XK_Right);
    EXPECT_EQ(v.cursor, 5);
    v.cursor = 2;  // on the newline
    key(v, XK_End);
    EXPECT_EQ(v.cursor, 2);
    key(v, XK_Home);
    EXPECT_EQ(v.cursor, 0);
    key(v, XK_Left);
    EXPECT_EQ(v.cursor, 0);
}

TEST_F(TextViewTest, ReadOnlyAndFocusRules) {
    GtkTextView v = narrow("abc");
    EXPECT_FALSE(v.on_key(XK_Left, ""));
    v.has_focus = true;
    for (unsigned long k : {(unsigned long)XK_a, (unsigned long)XK_BackSpace,
                            (unsigned long)XK_Return, (unsigned long)XK_Tab})
        EXPECT_FALSE(v.on_key(k, "a"));
    EXPECT_EQ(v.text, "abc");
}

TEST_F(TextViewTest, ClicksPlaceTheCursor) {
    GtkTextView v = narrow("abcdefghijklmnopqrstuvwxy\nxyz");  // rows at 0, 10, 20, 26
    const int left = 20 + 6, top = 204 + 6;
    EXPECT_FALSE(v.on_button_press(50, 300, 3));
    EXPECT_FALSE(v.has_focus);
    ASSERT_TRUE(v.on_button_press(left + 20, top + 16 + 3, 1));
    EXPECT_TRUE(v.has_focus);
    EXPECT_EQ(v.cursor, 12);  // row 1; 20 is halfway between 16 and 24
    ASSERT_TRUE(v.on_button_press(left + 80, top + 3 * 16, 1));
    EXPECT_EQ(v.cursor, 26 + 3);  // row 3, past its end
    ASSERT_TRUE(v.on_button_press(left + 3, 206, 1));  // in the top padding
    EXPECT_EQ(v.cursor, 0);
    ASSERT_TRUE(v.on_button_press(21, 500, 1));  // below the last row, left of the text
    EXPECT_EQ(v.cursor, 26);
    v.top_row = 2;
    ASSERT_TRUE(v.on_button_press(left + 8, 206, 1));
    EXPECT_EQ(v.cursor, 21);
    EXPECT_EQ(v.top_row, 2);  // a click does not scroll
}

// Regression: a text replaced without resetting the indexes made rows and
// cursor columns read past the end of the text.
TEST_F(TextViewTest, StaleIndexesAreClamped) {
    GtkTextView v = narrow("short");
    v.has_focus = true;
    v.cursor = 500;
    v.top_row = -3;
    key(v, XK_Left);
    EXPECT_EQ(v.cursor, 4);
    EXPECT_EQ(v.top_row, 0);
    v.cursor = 500;
    key(v, XK_Up);
    EXPECT_EQ(v.cursor, 5);
    v.top_row = 40;
    ASSERT_TRUE(v.on_button_press(30, 250, 1));
    EXPECT_EQ(v.cursor, 0);
}
