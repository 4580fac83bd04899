// Characters that come as WM_CHAR or WM_UNICHAR, and text in fonts that lack some of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xwin32/layer.h"

namespace {

// The tests post native messages to the window behind an X window and look at the X events that
// the layer makes of them. Both key masks are selected, so a release would be seen as well as a
// press.
class TextInput : public ::testing::Test {
protected:
    Display* dpy = nullptr;
    Window w = 0;

    void SetUp() override {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        w = XCreateSimpleWindow(dpy, 1, 10, 10, 200, 100, 0, 0, 0);
        XSelectInput(dpy, w, KeyPressMask | KeyReleaseMask);
        drain();
    }
    void TearDown() override { XCloseDisplay(dpy); }

    std::vector<XEvent> drain() {
        std::vector<XEvent> out;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            out.push_back(e);
        }
        return out;
    }
    // The texts of the key presses queued for the messages sent.
    std::vector<std::string> typed(const std::vector<std::pair<UINT, WPARAM>>& messages) {
        // Messages need the native handle, which the layer keeps in its record of the X window.
        HWND h = xw::lookup(w)->hwnd;
        // Everything is posted before the first drain, so the halves of a surrogate pair arrive
        // one after the other. The lParam of 1 is a repeat count of one with no scan code.
        for (auto [m, wp] : messages) PostMessageW(h, m, wp, 1);
        std::vector<std::string> out;
        for (XEvent& e : drain()) {
            if (e.type != KeyPress) continue;
            char buf[32];
            // Starts at a value other than NoSymbol, so the check below shows that the lookup set
            // it.
            KeySym sym = 7;
            int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
            EXPECT_EQ(sym, NoSymbol);
            // XLookupString does not terminate the buffer; its return value is the length.
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

TEST_F(TextInput, CharactersWithoutAKeyBecomeKeyPressesWithText) {
    // The pair 0xd834, 0xdd1e gives 0x10000 + 0x34 * 0x400 + 0x11e = 0x1d11e, the same character
    // that WM_UNICHAR carries whole. The cases share one window, so the lone low surrogate also
    // checks that no high half is left from the pair before it.
    struct Case {
        const char* what;
        std::vector<std::pair<UINT, WPARAM>> messages;
        std::vector<std::string> want;
    } cases[] = {
        {"a Latin-1 letter", {{WM_CHAR, 0xe9}}, {"é"}},
        {"CJK", {{WM_CHAR, 0x65e5}, {WM_CHAR, 0x672c}}, {"日", "本"}},
        {"a surrogate pair is one character", {{WM_CHAR, 0xd834}, {WM_CHAR, 0xdd1e}}, {"\xf0\x9d\x84\x9e"}},
        {"a lone low surrogate is nothing", {{WM_CHAR, 0xdd1e}}, {}},
        {"UTF-32 by WM_UNICHAR", {{WM_UNICHAR, 0x1d11e}, {WM_UNICHAR, 0x416}}, {"\xf0\x9d\x84\x9e", "Ж"}},
        {"control characters come as keys, not text", {{WM_CHAR, 0x08}, {WM_CHAR, 0x7f}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(typed(c.messages), c.want) << c.what;
    HWND h = xw::lookup(w)->hwnd;
    // UNICODE_NOCHAR is the probe by which a sender learns whether WM_UNICHAR is supported. It is
    // sent, not posted, because the answer is the return value.
    EXPECT_EQ(SendMessageW(h, WM_UNICHAR, UNICODE_NOCHAR, 0), TRUE) << "the window takes WM_UNICHAR";
}

TEST_F(TextInput, TheCharacterOfAKeyWithTextIsNotTypedTwice) {
    HWND h = xw::lookup(w)->hwnd;
    // The low 16 bits hold the repeat count and the scan code starts at bit 16, as in a real key
    // message.
    PostMessageW(h, WM_KEYDOWN, 'A', 1 | (MapVirtualKeyW('A', MAPVK_VK_TO_VSC) << 16));
    std::vector<XEvent> ev = drain();  // the pump's TranslateMessage adds WM_CHAR 'a'
    int presses = 0;
    for (XEvent& e : ev) presses += e.type == KeyPress;
    EXPECT_EQ(presses, 1);
}

TEST_F(TextInput, MissingCharactersAreBoxesOfOneWidth) {
    XFontStruct* f = XLoadQueryFont(dpy, "-misc-fixed-medium-r-normal--13-*");
    ASSERT_NE(f, nullptr);
    const std::string box = "\xf0\x9d\x84\x9e";  // beyond the Basic Multilingual Plane: a box
    // A box is as wide as the font's narrowest character but at least 4 pixels: a minimum of 6
    // gives 6, a minimum of 3 gives 4.
    EXPECT_EQ(XTextWidth(f, box.c_str(), 4), f->min_bounds.width > 3 ? f->min_bounds.width : 4);
    // Eight bytes measure as two boxes, so width goes by character and not by byte.
    EXPECT_EQ(XTextWidth(f, (box + box).c_str(), 8), 2 * XTextWidth(f, box.c_str(), 4));
    EXPECT_GT(XTextWidth(f, "a\xe6\x97\xa5", 4), XTextWidth(f, "a", 1)) << "a CJK character has width";
    // Drawing a box leaves its outline in the text colour.
    Pixmap p = XCreatePixmap(dpy, 1, 40, 20, 24);
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    XSetForeground(dpy, gc, 0xffffff);
    // A white ground lets every black pixel counted below be put down to the drawn box.
    XFillRectangle(dpy, p, gc, 0, 0, 40, 20);
    XSetForeground(dpy, gc, 0x000000);
    XSetFont(dpy, gc, f->fid);
    EXPECT_EQ(XDrawString(dpy, p, gc, 2, 15, box.c_str(), 4), 1);
    XImage* im = XGetImage(dpy, p, 0, 0, 40, 20, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    int ink = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) ink += (XGetPixel(im, x, y) & 0xffffff) == 0;
    XDestroyImage(im);
    EXPECT_GT(ink, 10);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, p);
    XFreeFont(dpy, f);
}

}  // namespace
