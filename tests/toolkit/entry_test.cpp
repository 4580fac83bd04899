// Entry editing, selection and horizontal scrolling, measured without a font
// (8 pixels a character), so no display is needed.
#include <gtest/gtest.h>

#include "look_fixture.h"
#include "toolkit/entry.h"

// Gives each test a fresh, unfocused entry in a reset look and counts its activations. The helpers
// go through the entry's own event handlers, while tests set cursor and anchor directly when they
// need a particular selection. Both are byte indexes into the UTF-8 text, and they are equal when
// nothing is selected.
class EntryTest : public LookTest {
protected:
    SStyle_Manager styles;
    GtkEntry* e = nullptr;
    int activations = 0;

    void SetUp() override {
        LookTest::SetUp();
        // The style manager is in place before the entry is made and is withdrawn only after the
        // entry is deleted.
        g_styles = &styles;
        e = make_entry("directory tree", 12);
        e->on_activate = [this] { ++activations; };
    }
    void TearDown() override {
        delete e;
        g_styles = nullptr;
        LookTest::TearDown();
    }
    // The x where the text starts when nothing is scrolled: 145 + 8 = 153 in the plain look. It is
    // computed on each call because the padding changes with the look.
    int origin() const { return e->x1 + e->entry_pad(); }
    // Clicks at mid-height, since 28 lies halfway between 12 and 44. Besides the focus this sets
    // dragging and moves the cursor, to 0 while the entry is empty.
    void focus() { ASSERT_TRUE(e->on_button_press(origin(), 28, 1)); }
    // The key symbol 0 matches no editing key, so only the text counts; key() below does the
    // reverse with an empty text.
    void type(const char* s) { ASSERT_TRUE(e->on_key(0, s)); }
    void key(unsigned long k) { ASSERT_TRUE(e->on_key(k, "")); }
    void expect(const char* text, int cursor, int anchor) {
        EXPECT_EQ(e->text, text);
        EXPECT_EQ(e->cursor, cursor);
        EXPECT_EQ(e->anchor, anchor);
    }
};

TEST_F(EntryTest, MadeEmptyWithTheBuiltInColours) {
    EXPECT_EQ(e->x1, 145);
    EXPECT_EQ(e->y1, 12);
    EXPECT_EQ(e->x2, 740);
    EXPECT_EQ(e->y2, 44);
    EXPECT_EQ(e->type_name, "GtkEntry");
    EXPECT_EQ(e->placeholder, "directory tree");
    expect("", 0, 0);
    EXPECT_EQ(e->scroll, 0);
    EXPECT_FALSE(e->has_focus);
    EXPECT_EQ(e->bg_color.r, 255);
    EXPECT_EQ(e->focus_color.b, 200);
    EXPECT_EQ(e->selection_color.g, 205);
    EXPECT_EQ(e->placeholder_color.r, 150);
    EXPECT_EQ(e->cursor_color.g, 20);
}

TEST_F(EntryTest, ThemeColoursWhenAThemeIsActive) {
    const PvTheme& t = kPvThemes[0];
    // The theme is set before this second entry is made. The fixture's own entry came from SetUp,
    // when no theme was active, so it cannot show the theme's colours.
    pv_theme_active_ref() = &t;
    GtkEntry* themed = make_entry("", 52);
    EXPECT_EQ(themed->bg_color.r, t.surface.r);
    EXPECT_EQ(themed->focus_color.g, t.accent.g);
    EXPECT_EQ(themed->selection_color.b, t.selection.b);
    EXPECT_EQ(themed->placeholder_color.r, t.muted.r);
    EXPECT_EQ(themed->cursor_color.b, t.fg.b);
    delete themed;
}

TEST_F(EntryTest, PaddingFollowsTheLook) {
    EXPECT_EQ(e->entry_pad(), 8);
    rounded_on();
    EXPECT_EQ(e->entry_pad(), 14);
}

// Boundaries lie at 0, 8, 16 and so on up to 48. A press at 5 is 3 from boundary 1 and 5 from
// boundary 0, so it picks 1; 20 is halfway between 16 and 24 and picks 2. Presses beyond either
// end take that end.
TEST_F(EntryTest, PressPicksTheNearestBoundary) {
    e->set_text("abcdef");
    struct Case {
        int dx, index;
    } cases[] = {
        {-8, 0}, {0, 0}, {3, 0}, {4, 0},  // 4 is halfway: the left one wins
        {5, 1},   {20, 2}, {21, 3}, {47, 6}, {400, 6},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(e->on_button_press(origin() + c.dx, 28, 1)) << c.dx;
        EXPECT_EQ(e->cursor, c.index) << c.dx;
        EXPECT_EQ(e->anchor, c.index) << c.dx;
        EXPECT_TRUE(e->has_focus);
        EXPECT_TRUE(e->dragging);
    }
}

TEST_F(EntryTest, PressOutsideOrWithAnotherButtonIsIgnored) {
    EXPECT_FALSE(e->on_button_press(300, 28, 3));
    EXPECT_FALSE(e->on_button_press(300, 28, 4));
    EXPECT_FALSE(e->on_button_press(300, 45, 1));
    EXPECT_FALSE(e->on_button_press(144, 28, 1));
    EXPECT_FALSE(e->has_focus);
    EXPECT_FALSE(e->dragging);
    rounded_on();
    // With rounded corners this point is inside the rectangle but outside the shape, while the
    // same x at mid-height still hits.
    EXPECT_FALSE(e->on_button_press(145, 12, 1));  // the cut corner
    EXPECT_TRUE(e->on_button_press(145, 28, 1));
}

TEST_F(EntryTest, DragMovesOnlyTheCursor) {
    e->set_text("abcdef");
    ASSERT_TRUE(e->on_button_press(origin() + 8, 28, 1));
    // The y of 0 is above the entry: once a drag has begun, only x matters. 32 pixels is boundary
    // 4, and the anchor stays at 1 where the press landed.
    EXPECT_TRUE(e->on_motion(origin() + 32, 0));
    expect("abcdef", 4, 1);
    EXPECT_TRUE(e->on_motion(origin() - 50, 0));
    expect("abcdef", 0, 1);
    // Stands in for the button's release, after which motion is not the entry's to handle.
    e->dragging = false;
    EXPECT_FALSE(e->on_motion(origin() + 32, 0));
    EXPECT_EQ(e->cursor, 0);
}

TEST_F(EntryTest, KeysNeedFocus) {
    for (unsigned long k : {XK_Return, XK_Left, XK_BackSpace, XK_a})
        EXPECT_FALSE(e->on_key(k, "a"));
    EXPECT_EQ(e->text, "");
    EXPECT_EQ(activations, 0);
}

TEST_F(EntryTest, TypingAndTheMovementKeys) {
    focus();
    type("abc");
    expect("abc", 3, 3);
    key(XK_Left);
    expect("abc", 2, 2);
    type("X");
    expect("abXc", 3, 3);
    key(XK_Home);
    key(XK_Left);  // at 0 nothing happens
    expect("abXc", 0, 0);
    key(XK_End);
    key(XK_Right);
    expect("abXc", 4, 4);
    key(XK_BackSpace);
    expect("abX", 3, 3);
    key(XK_Home);
    key(XK_Delete);
    expect("bX", 0, 0);
}

TEST_F(EntryTest, BackSpaceAtStartAndDeleteAtEndChangeNothing) {
    focus();
    type("ab");
    key(XK_Home);
    // The key is reported as handled even though there is nothing to erase, and its control
    // character must not end up in the text.
    EXPECT_TRUE(e->on_key(XK_BackSpace, "\b"));
    expect("ab", 0, 0);
    key(XK_End);
    EXPECT_TRUE(e->on_key(XK_Delete, "\x7f"));
    expect("ab", 2, 2);
}

// Left goes to the lower end of the selection and Right to the higher one, whichever of the two is
// the cursor. With the cursor at 3, an ordinary step left would have given 2 instead of 1.
TEST_F(EntryTest, ArrowsCollapseASelection) {
    focus();
    type("abc");
    for (auto [anchor, cursor] : {std::pair{1, 3}, {3, 1}}) {
        e->anchor = anchor, e->cursor = cursor;
        key(XK_Left);
        expect("abc", 1, 1);
        e->anchor = anchor, e->cursor = cursor;
        key(XK_Right);
        expect("abc", 3, 3);
    }
}

TEST_F(EntryTest, EditsReplaceTheSelection) {
    focus();
    type("abcdef");
    // The anchor may lie after the cursor: bytes 1 to 3, "bcd", are erased, and both indexes end
    // at 1.
    e->anchor = 4, e->cursor = 1;
    key(XK_BackSpace);
    expect("aef", 1, 1);
    e->anchor = 1, e->cursor = 3;
    key(XK_Delete);
    expect("a", 1, 1);
    type("xyz");
    e->anchor = 0, e->cursor = 4;
    type("Q");
    expect("Q", 1, 1);
}

TEST_F(EntryTest, ControlCharactersAreNotTyped) {
    focus();
    EXPECT_FALSE(e->on_key(XK_Tab, "\t"));
    EXPECT_FALSE(e->on_key(XK_Escape, "\x1b"));
    EXPECT_FALSE(e->on_key(XK_Shift_L, ""));
    EXPECT_FALSE(e->on_key(XK_Shift_L, nullptr));
    EXPECT_FALSE(e->on_key(XK_a, "a", Mod1Mask)) << "Alt+A types nothing";
    EXPECT_FALSE(e->on_key(0, "\xff")) << "an invalid byte alone";
    expect("", 0, 0);
    // The literal is split after \x01 because the c would otherwise be read as another hex digit.
    // What remains is a, b, c, é, ~ and a space, seven bytes with é as two.
    type("a\tb\x01" "c\x7f\xc3\xa9~ \xff");  // a paste: control characters and invalid bytes dropped
    expect("abcé~ ", 7, 7);
}

TEST_F(EntryTest, UnicodeIsTypedAndEditedByCharacters) {
    focus();
    // The full text has 17 bytes: 8 for "dossier-", 2 for é, 1 for the slash and 3 for each of the
    // last two characters. So Left goes from 17 to 14, and BackSpace then removes bytes 11 to 13.
    type("dossier-");
    type("é");
    type("/日本");
    expect("dossier-é/日本", 17, 17);
    key(XK_Left);
    expect("dossier-é/日本", 14, 14);  // one character back, not one byte
    key(XK_BackSpace);
    expect("dossier-é/本", 11, 11);
    key(XK_Home);
    for (int i = 0; i < 8; ++i) key(XK_Right);
    key(XK_Right);
    EXPECT_EQ(e->cursor, 10) << "over the two bytes of é";
    key(XK_Left);
    key(XK_Delete);
    expect("dossier-/本", 8, 8);
    key(XK_End);
    // The text now has 12 bytes but 10 characters, and the width goes by characters.
    EXPECT_EQ(e->char_x(e->cursor), 10 * 8) << "ten characters wide";
}

TEST_F(EntryTest, PressesLandBetweenCharacters) {
    e->set_text("aé日b");  // boundaries at bytes 0, 1, 3, 6, 7: 8 px apart
    struct Case {
        int dx, index;
    } cases[] = {{0, 0}, {5, 1}, {9, 1}, {13, 3}, {20, 3}, {21, 6}, {30, 7}, {400, 7}};
    // The nearest boundary is found in pixels and then given as a byte index: 13 is closest to 16,
    // the second boundary, which is byte 3.
    for (const Case& c : cases) {
        ASSERT_TRUE(e->on_button_press(origin() + c.dx, 28, 1)) << c.dx;
        EXPECT_EQ(e->cursor, c.index) << c.dx;
    }
}

// With Shift the anchor stays at 0 while the cursor moves through 1, 3, 7 and back to 6. Ctrl+A
// selects all seven bytes, so the Ω typed next replaces the whole text.
TEST_F(EntryTest, ShiftExtendsAndSelectAllSelects) {
    focus();
    type("aé日b");
    key(XK_Home);
    ASSERT_TRUE(e->on_key(XK_Right, "", ShiftMask));
    ASSERT_TRUE(e->on_key(XK_Right, "", ShiftMask));
    expect("aé日b", 3, 0);
    EXPECT_EQ(e->selected_text(), "aé");
    ASSERT_TRUE(e->on_key(XK_End, "", ShiftMask));
    EXPECT_EQ(e->selected_text(), "aé日b");
    ASSERT_TRUE(e->on_key(XK_Left, "", ShiftMask));
    expect("aé日b", 6, 0);
    key(XK_Left);  // without Shift the selection collapses to its start
    expect("aé日b", 0, 0);
    ASSERT_TRUE(e->on_key(XK_a, "\x01", ControlMask));
    expect("aé日b", 7, 0);
    type("Ω");
    expect("Ω", 2, 2);
    // Ctrl with a letter the entry does not bind types nothing.
    EXPECT_FALSE(e->on_key(XK_q, "\x11", ControlMask));
    expect("Ω", 2, 2);
}

TEST_F(EntryTest, PastedTextReplacesTheSelectionOnOneLine) {
    focus();
    type("abcdef");
    e->anchor = 1, e->cursor = 4;
    // The line breaks and the tab are dropped, which leaves five bytes in place of "bcd": the
    // cursor goes from 1 to 6.
    e->insert_text("X\nY\tZé\n");
    expect("aXYZéef", 6, 6);
    e->anchor = 0;
    // Nothing is left of this text after filtering, so the selection is neither erased nor
    // collapsed.
    e->insert_text("\n");
    expect("aXYZéef", 6, 0);
}

TEST_F(EntryTest, WithoutADisplayCopyKeepsTheTextAndPasteAddsNothing) {
    focus();
    type("abc");
    e->anchor = 0;
    ASSERT_TRUE(e->on_key(XK_x, "\x18", ControlMask));
    expect("abc", 3, 0);  // a cut whose copy failed loses nothing
    ASSERT_TRUE(e->on_key(XK_v, "\x16", ControlMask));
    expect("abc", 3, 0);  // nothing pasted: the selection stays
    // The press in focus() had set dragging. It is cleared so that the last check shows that a
    // middle click starts no drag.
    e->dragging = false;
    ASSERT_TRUE(e->on_button_press(origin() + 8, 28, 2)) << "middle click pastes where it lands";
    expect("abc", 1, 1);
    EXPECT_FALSE(e->dragging);
}

TEST_F(EntryTest, EnterActivates) {
    focus();
    key(XK_Return);
    key(XK_KP_Enter);
    EXPECT_EQ(activations, 2);
    // Without a callback, Enter is still reported as handled.
    e->on_activate = nullptr;
    EXPECT_TRUE(e->on_key(XK_Return, "\r"));
}

TEST_F(EntryTest, TypingPastTheVisibleWidthScrolls) {
    focus();
    // The entry is 740 - 145 = 595 wide with 8 of padding on each side, so 579 pixels show. 640
    // pixels of text then scroll by 61.
    const int visible = 595 - 2 * 8;
    std::string long_text(80, 'w');  // 640 pixels
    type(long_text.c_str());
    EXPECT_EQ(e->scroll, 640 - visible);
    EXPECT_EQ(e->char_x(e->cursor) - e->scroll, visible);  // cursor at the right edge
    key(XK_Home);
    EXPECT_EQ(e->scroll, 0);
    key(XK_End);
    EXPECT_EQ(e->scroll, 640 - visible);
    // A press maps through the scroll: the origin shows byte scroll / 8.
    ASSERT_TRUE(e->on_button_press(origin(), 28, 1));
    EXPECT_EQ(e->cursor, 8);  // 61 pixels scrolled: boundary 8 (64) is nearest
}

TEST_F(EntryTest, SetTextPutsTheCursorAtTheEndInView) {
    e->set_text(std::string(100, 'x'));
    expect(std::string(100, 'x').c_str(), 100, 100);
    EXPECT_EQ(e->scroll, 800 - 579);
    e->set_text("short");
    // 40 pixels fit entirely, so the 221 scrolled for the longer text must not remain.
    EXPECT_EQ(e->scroll, 0);
    EXPECT_EQ(e->cursor, 5);
}

TEST_F(EntryTest, CharXClampsItsIndex) {
    e->set_text("abcd");
    EXPECT_EQ(e->char_x(-3), 0);
    EXPECT_EQ(e->char_x(0), 0);
    EXPECT_EQ(e->char_x(2), 16);
    EXPECT_EQ(e->char_x(99), 32);
}

// Regression: a text assigned directly left the cursor beyond its end, and the
// next edit erased out of range.
TEST_F(EntryTest, DirectlyAssignedTextDoesNotLeaveStaleIndexes) {
    focus();
    type("abcdef");
    // Cursor and anchor are still 6 from the typing. They have to be brought back to 2, the new
    // end, before BackSpace removes the b.
    e->text = "ab";
    key(XK_BackSpace);
    expect("a", 1, 1);
    e->text = "";
    // Both indexes are out of range on opposite sides. Limited to the empty text they meet at 0,
    // so no selection is left to erase.
    e->anchor = 7;
    e->cursor = -4;
    key(XK_Delete);
    expect("", 0, 0);
    e->text = "xy";
    // The cursor is limited to 2 while the anchor is valid at 0, so "xy" counts as selected and
    // the z replaces it.
    e->cursor = 9, e->anchor = 0;
    type("z");
    expect("z", 1, 1);
}
