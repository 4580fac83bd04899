// Button and label behaviour that needs no drawing.
#include <gtest/gtest.h>

#include "look_fixture.h"
#include "toolkit/button.h"
#include "toolkit/label.h"

// Gives each test a fresh button 170 wide at x 20 and a count of its clicks. The style manager is
// a member, so it outlives the button that points to it.
class ButtonTest : public LookTest {
protected:
    SStyle_Manager styles;
    GtkButton* button = nullptr;
    int clicks = 0;

    void SetUp() override {
        LookTest::SetUp();
        // Must come before make_button, which gives the button this manager as its styles.
        g_styles = &styles;
        button = make_button("Create manifest", 20, 170);
        button->on_click = [this] { ++clicks; };
    }
    // Undoes SetUp in reverse: the button goes first, then the global pointer, which would
    // otherwise dangle once the fixture is destroyed.
    void TearDown() override {
        delete button;
        g_styles = nullptr;
        LookTest::TearDown();
    }
};

// The caller gives only x and width: x2 is 20 + 170 = 190. The row itself is fixed, 132 to 166, so
// 34 high.
TEST_F(ButtonTest, MadeAtTheButtonRow) {
    EXPECT_EQ(button->x1, 20);
    EXPECT_EQ(button->y1, 132);
    EXPECT_EQ(button->x2, 190);
    EXPECT_EQ(button->y2, 166);
    EXPECT_EQ(button->type_name, "GtkButton");
    EXPECT_EQ(button->text, "Create manifest");
    EXPECT_EQ(button->style_name, "");
    EXPECT_EQ(button->styles, &styles);
    EXPECT_FALSE(button->has_focus);
    EXPECT_FALSE(button->pressed);
}

// The press only arms the button and gives it focus; the click is counted on release, and only if
// the pointer is still inside.
TEST_F(ButtonTest, ClickCompletesOnlyInside) {
    EXPECT_TRUE(button->on_button_press(100, 150, 1));
    EXPECT_TRUE(button->pressed);
    EXPECT_TRUE(button->has_focus);
    EXPECT_TRUE(button->on_button_release(101, 151, 1));
    EXPECT_FALSE(button->pressed);
    EXPECT_EQ(clicks, 1);

    // Released outside: the pressed look is undone, no click.
    EXPECT_TRUE(button->on_button_press(100, 150, 1));
    // x 500 is past the right edge at 190, yet the release is consumed because it ends a press
    // that began here.
    EXPECT_TRUE(button->on_button_release(500, 150, 1));
    EXPECT_FALSE(button->pressed);
    EXPECT_EQ(clicks, 1);

    // A release without a press, or of another button, is not consumed.
    EXPECT_FALSE(button->on_button_release(100, 150, 1));
    EXPECT_TRUE(button->on_button_press(100, 150, 1));
    EXPECT_FALSE(button->on_button_release(100, 150, 3));
    // Releasing button 3 leaves the press by button 1 pending.
    EXPECT_TRUE(button->pressed);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, OtherButtonsAndOutsidePressesAreIgnored) {
    EXPECT_FALSE(button->on_button_press(100, 150, 3));
    EXPECT_FALSE(button->on_button_press(100, 150, 2));
    EXPECT_FALSE(button->on_button_press(10, 150, 1));
    EXPECT_FALSE(button->pressed);
    EXPECT_FALSE(button->has_focus);
}

// Pixel (20, 132) is the top left corner. The rounded outline cuts it off; the plain rectangle
// includes its left and top edges.
TEST_F(ButtonTest, CornerPixelDependsOnTheLook) {
    rounded_on();
    EXPECT_FALSE(button->on_button_press(20, 132, 1));
    setenv("PAVO_ROUNDED", "off", 1);
    EXPECT_TRUE(button->on_button_press(20, 132, 1));
}

// Focus comes from the mouse click, which counts as the first; Return and two spaces bring the
// total to 4. The keysym decides, not the text: the keypad Enter is refused although it also sends
// "\r", and a null text is accepted.
TEST_F(ButtonTest, KeysActivateOnlyAfterFocus) {
    EXPECT_FALSE(button->on_key(XK_Return, "\r"));
    EXPECT_EQ(clicks, 0);
    button->on_button_press(100, 150, 1);
    button->on_button_release(100, 150, 1);
    EXPECT_TRUE(button->on_key(XK_Return, "\r"));
    EXPECT_TRUE(button->on_key(XK_space, " "));
    EXPECT_TRUE(button->on_key(XK_space, nullptr));
    EXPECT_FALSE(button->on_key(XK_a, "a"));
    EXPECT_FALSE(button->on_key(XK_KP_Enter, "\r"));
    EXPECT_EQ(clicks, 4);
}

TEST_F(ButtonTest, WithoutCallbackEventsAreStillConsumed) {
    button->on_click = nullptr;
    EXPECT_TRUE(button->on_button_press(100, 150, 1));
    EXPECT_TRUE(button->on_button_release(100, 150, 1));
    EXPECT_TRUE(button->on_key(XK_Return, ""));
}

// Markers are read from the left: "&&" shows one "&", and a single "&" is dropped. So "&&&x" gives
// "&" from the first pair, loses the third and ends as "&x".
TEST(Label, MnemonicMarkers) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"&Directory:", "Directory:"},
        {"Save && quit", "Save & quit"},
        {"end&", "end"},
        {"&&&x", "&x"},
        {"&", ""},
        {"&&", "&"},
        {"", ""},
        {"no markers", "no markers"},
    };
    SStyle_Manager styles;
    g_styles = &styles;
    for (const Case& c : cases) {
        GtkLabel* l = make_label(c.text, 17, 115);
        std::vector<std::string> lines = l->wrap_lines(SStyle{});
        // Empty text still gives one line, which makes the lines[0] below valid.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.shown) << c.text;
        // With mnemonics off the text is shown as written, markers included.
        l->use_mnemonic = false;
        EXPECT_EQ(l->wrap_lines(SStyle{})[0], c.text);
        delete l;
    }
    // The manager is local to this test, so the global must not keep pointing to it.
    g_styles = nullptr;
}

// The arguments after the text are y and width: x2 is 20 + 115 = 135, and the height is 22. A null
// text becomes an empty string.
TEST(Label, MadeAtTheLeftColumn) {
    GtkLabel* l = make_label(nullptr, 57, 115);
    EXPECT_EQ(l->x1, 20);
    EXPECT_EQ(l->y1, 57);
    EXPECT_EQ(l->x2, 135);
    EXPECT_EQ(l->y2, 79);
    EXPECT_EQ(l->text, "");
    EXPECT_EQ(l->type_name, "GtkLabel");
    EXPECT_EQ(l->xalign, 0.0);
    EXPECT_EQ(l->yalign, 0.5);
    EXPECT_TRUE(l->use_mnemonic);
    delete l;
}
