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

    // One key pressed with the caret and anchor as given, in a wide view of text.
    struct KeyCase {
        const char* what;
        int cursor, anchor;  // before
        unsigned long key;
        unsigned state;
        int want_cursor, want_anchor;
    };
    void check_key(const std::string& text, const KeyCase& c) {
        GtkTextView v(nullptr, 0, 0, nullptr, &styles, 20, 204, 740, 512);
        v.text = text;
        v.has_focus = true;
        v.cursor = c.cursor;
        v.anchor = c.anchor;
        EXPECT_TRUE(v.on_key(c.key, "", c.state)) << c.what;
        EXPECT_EQ(v.cursor, c.want_cursor) << c.what;
        EXPECT_EQ(v.anchor, c.want_anchor) << c.what;
    }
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

// Keys with their modifiers: where the caret goes and what stays selected.
TEST_F(TextViewTest, KeysMoveAndSelect) {
    const std::string text = "first line\nsecond\nthird one";  // lines at 0, 11, 18
    const int n = int(text.size());
    const KeyCase cases[] = {
        {"Home goes to the line's start", 14, 14, XK_Home, 0, 11, 11},
        {"End goes to the line's end", 12, 12, XK_End, 0, 17, 17},
        {"Ctrl+Home goes to the text's start", 20, 20, XK_Home, ControlMask, 0, 0},
        {"Ctrl+End goes to the text's end", 3, 3, XK_End, ControlMask, n, n},
        {"Shift+Right selects a character", 2, 2, XK_Right, ShiftMask, 3, 2},
        {"Shift+Left grows it backwards", 2, 4, XK_Left, ShiftMask, 1, 4},
        {"Shift+Down selects to the next line", 3, 3, XK_Down, ShiftMask, 14, 3},
        {"Shift+Up from the second line", 14, 14, XK_Up, ShiftMask, 3, 14},
        {"Shift+End selects the rest of the line", 13, 13, XK_End, ShiftMask, 17, 13},
        {"Ctrl+Shift+End selects to the end", 13, 13, XK_End, ShiftMask | ControlMask, n, 13},
        {"Ctrl+Shift+Home selects to the start", 13, 13, XK_Home, ShiftMask | ControlMask, 0, 13},
        {"a move without Shift drops the selection", 2, 6, XK_Right, 0, 3, 3},
        {"Ctrl+A selects everything", 5, 5, XK_a, ControlMask, n, 0},
        {"Ctrl+A with Caps Lock", 5, 5, XK_A, ControlMask | LockMask, n, 0},
    };
    for (const KeyCase& c : cases) check_key(text, c);
}

// Over multi-byte characters the caret moves, keeps its column and is placed by
// a click a character at a time, never inside one.
TEST_F(TextViewTest, CaretMovesByCharacters) {
    // a é 日 b | x y z Ω w | €: bytes 0 1 3 6 7 | 8 9 10 11 13 14 | 15 18
    const std::string text = "a\xc3\xa9\xe6\x97\xa5" "b\nxyz\xce\xa9w\n\xe2\x82\xac";
    const KeyCase cases[] = {
        {"Right over one byte", 0, 0, XK_Right, 0, 1, 1},
        {"Right over two bytes", 1, 1, XK_Right, 0, 3, 3},
        {"Right over three bytes", 3, 3, XK_Right, 0, 6, 6},
        {"Left over three bytes", 6, 6, XK_Left, 0, 3, 3},
        {"Left over two bytes", 3, 3, XK_Left, 0, 1, 1},
        {"Right at the end", 18, 18, XK_Right, 0, 18, 18},
        {"Shift+Right selects a whole character", 1, 1, XK_Right, ShiftMask, 3, 1},
        {"Shift+Left selects a whole character", 18, 18, XK_Left, ShiftMask, 15, 18},
        {"Down keeps three characters", 6, 6, XK_Down, 0, 11, 11},
        {"Down keeps two characters", 3, 3, XK_Down, 0, 10, 10},
        {"Up from the fifth column: the shorter line's end", 13, 13, XK_Up, 0, 7, 7},
        {"Up keeps three characters", 11, 11, XK_Up, 0, 6, 6},
        {"Down to a one-character line", 13, 13, XK_Down, 0, 18, 18},
        {"Shift+Down by characters", 1, 1, XK_Down, ShiftMask, 9, 1},
    };
    for (const KeyCase& c : cases) check_key(text, c);
    // Shift+Page Down keeps the column in characters too.
    GtkTextView p = narrow("\xc3\xa9\xc3\xa9\xc3\xa9\n\n\n\n\n" + text, 100);  // the first row of text at 11
    ASSERT_EQ(p.visible_rows(), 5);
    p.has_focus = true;
    p.cursor = p.anchor = 4;  // after two characters
    ASSERT_TRUE(p.on_key(XK_Page_Down, "", ShiftMask));
    EXPECT_EQ(p.cursor, 11 + 3);
    EXPECT_EQ(p.anchor, 4);
    // A click lands on the nearest character boundary, 8 pixels a character here.
    const int left = 20 + 6, top = 204 + 6 + 3;
    const struct {
        int x, row, want;
    } clicks[] = {{3, 0, 0}, {5, 0, 1}, {11, 0, 1}, {13, 0, 3}, {19, 0, 3}, {21, 0, 6}, {29, 0, 7},
                  {27, 1, 11}, {35, 1, 13}, {4, 2, 15}, {5, 2, 18}};
    for (const auto& c : clicks) {
        GtkTextView v = narrow(text);
        ASSERT_TRUE(v.on_button_press(left + c.x, top + 16 * c.row, 1));
        EXPECT_EQ(v.cursor, c.want) << c.x << "," << c.row;
    }
}

TEST_F(TextViewTest, ShiftPageSelectsAPageOfRows) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line\n";  // rows 5 bytes apart
    GtkTextView v = narrow(text);
    v.has_focus = true;
    ASSERT_EQ(v.visible_rows(), 18);
    v.cursor = v.anchor = 2 * 5 + 3;
    ASSERT_TRUE(v.on_key(XK_Page_Down, "", ShiftMask));
    EXPECT_EQ(v.cursor, 20 * 5 + 3);
    EXPECT_EQ(v.anchor, 13);
    EXPECT_EQ(v.top_row, 18);
    ASSERT_TRUE(v.on_key(XK_Page_Down, "", ShiftMask));
    EXPECT_EQ(v.cursor, 38 * 5 + 3);
    ASSERT_TRUE(v.on_key(XK_Page_Up, "", ShiftMask));
    EXPECT_EQ(v.cursor, 20 * 5 + 3);
    EXPECT_EQ(v.anchor, 13);
    EXPECT_EQ(v.selected_text(), text.substr(13, 20 * 5 + 3 - 13));
    ASSERT_TRUE(v.on_key(XK_Page_Up, "", ShiftMask));
    ASSERT_TRUE(v.on_key(XK_Page_Up, "", ShiftMask));
    EXPECT_EQ(v.cursor, 3);  // the first row, at the same column
    EXPECT_EQ(v.top_row, 0);
}

TEST_F(TextViewTest, WheelScrollsThreeRowsANotch) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line\n";
    text.pop_back();  // 40 rows, 18 shown: the top goes up to 22
    GtkTextView v = narrow(text);
    struct Step {
        unsigned button;
        int x, y;
        bool taken;
        int top;
    } steps[] = {
        {5, 50, 300, true, 3},    {5, 50, 300, true, 6},   {4, 50, 300, true, 3},
        {4, 50, 300, true, 0},    {4, 50, 300, true, 0},   // at the top already
        {5, 500, 300, false, 0},  // outside the view
    };
    for (const Step& s : steps) {
        EXPECT_EQ(v.on_button_press(s.x, s.y, s.button), s.taken) << s.button << " at " << s.top;
        EXPECT_EQ(v.top_row, s.top);
    }
    for (int i = 0; i < 10; ++i) v.on_button_press(50, 300, 5);
    EXPECT_EQ(v.top_row, 22);  // stops with the last row at the bottom
    EXPECT_FALSE(v.has_focus);  // the wheel gives no focus
    EXPECT_EQ(v.cursor, 0);
}

TEST_F(TextViewTest, DragSelectsAndShiftClickExtends) {
    GtkTextView v = narrow("abcdefghijklmnopqrstuvwxy\nxyz");  // rows at 0, 10, 20, 26
    const int left = 20 + 6, top = 204 + 6;
    ASSERT_TRUE(v.on_button_press(left + 16, top + 3, 1));  // before "c"
    EXPECT_TRUE(v.dragging);
    EXPECT_TRUE(v.on_motion(left + 40, top + 16 + 3));  // row 1, before "p"
    EXPECT_EQ(v.selected_text(), "cdefghijklmno");
    EXPECT_FALSE(v.on_motion(left + 40, top + 16 + 3));  // no change, no redraw
    EXPECT_TRUE(v.on_button_release(1));
    EXPECT_FALSE(v.dragging);
    EXPECT_FALSE(v.on_motion(left, top));  // released: motion selects nothing
    ASSERT_TRUE(v.on_button_press(left + 8, top + 3 * 16 + 3, 1, ShiftMask));  // Shift: row 3, after "x"
    EXPECT_EQ(v.selected_text(), "cdefghijklmnopqrstuvwxy\nx");
    ASSERT_TRUE(v.on_button_press(left + 8, top + 3, 1));  // a plain click drops it
    EXPECT_EQ(v.selected_text(), "");
}

TEST_F(TextViewTest, CtrlCHandsOverTheSelection) {
    GtkTextView v = narrow("alpha\nbeta");
    v.has_focus = true;
    std::vector<std::string> copied;
    v.on_copy = [&](const std::string& s) { copied.push_back(s); };
    v.on_key(XK_c, "", ControlMask);  // nothing selected: nothing copied
    v.cursor = 3;
    v.anchor = 8;
    v.on_key(XK_c, "", ControlMask);
    v.on_key(XK_a, "", ControlMask);
    v.on_key(XK_C, "", ControlMask | LockMask);
    EXPECT_EQ(copied, (std::vector<std::string>{"ha\nbe", "alpha\nbeta"}));
}

// The rows are laid out again when the text or the width changes, not on every call.
TEST_F(TextViewTest, RowsFollowTextAndWidth) {
    GtkTextView v = narrow("abcdefghijklmnopqrst");
    EXPECT_EQ(v.rows(), (Rows{{0, 10}, {10, 10}}));
    v.text = "abc";
    EXPECT_EQ(v.rows(), (Rows{{0, 3}}));
    v.text = "abcdefghijklmnopqrst";
    v.x2 = 20 + 180;  // 164 pixels: twenty bytes a row
    EXPECT_EQ(v.rows(), (Rows{{0, 20}}));
}
