// The Win32 display layer's own rules, run under Wine on a private Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "xwin32/layer.h"

namespace {

// Each test gets a freshly opened display in SetUp, and XIDs restart with every open, so the tests
// may write the root as literal 1 and expect small fixed numbers. A test drives the layer from one
// side and looks at the other: it draws with X calls and reads pixels back through XGetImage, or
// posts Win32 messages to the window behind an XID and drains the X events they turn into. A test
// that closes the display itself must put the newly opened one back into dpy, because TearDown
// closes whatever dpy holds.
class Layer : public ::testing::Test {
protected:
    Display* dpy = nullptr;

    void SetUp() override {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override { XCloseDisplay(dpy); }

    // Wider than the smallest frame the window manager allows, so mapping keeps the size.
    Window window(int w = 200, int h = 100, unsigned long bg = 0x102030) {
        // The parent is the root. `bg` is the colour that clears and resizes later fill with, so
        // tests choose one that differs from what they draw. Tests with windows as small as 20 x
        // 20 never map them, which keeps their size exact.
        return XCreateSimpleWindow(dpy, 1, 10, 10, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, bg);
    }
    // The result of lookup is dereferenced unchecked, so `w` has to be an XID the layer still
    // knows.
    static HWND hwnd_of(Window w) { return xw::lookup(w)->hwnd; }

    uint32_t px(Drawable d, int x, int y) {
        XImage* im = XGetImage(dpy, d, x, y, 1, 1, AllPlanes, ZPixmap);
        // The marker lies above 0xffffff, so a failed read can't be mistaken for a colour a test
        // expects.
        if (!im) return 0xdeadbeef;
        // Reads the raw 32-bit word instead of going through XGetPixel, which masks the top byte,
        // so a comparison with px also demands that this byte is 0. It works for 1-bit pixmaps
        // too, whose pixels come back as the words 0 and 1.
        uint32_t v = *reinterpret_cast<uint32_t*>(im->data);
        XDestroyImage(im);
        return v;
    }
    // Pixels equal to `colour` inside (0, 0, w, h).
    int count(Drawable d, int w, int h, uint32_t colour) {
        // No null check here: `d` must be a live drawable, unlike in px.
        XImage* im = XGetImage(dpy, d, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += XGetPixel(im, x, y) == colour;
        XDestroyImage(im);
        return n;
    }
    std::vector<XEvent> drain() {
        std::vector<XEvent> out;
        // XPending also pumps the thread's Win32 messages, so messages posted just before become
        // events here. It guards XNextEvent, which would block on an empty queue.
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            out.push_back(e);
        }
        return out;
    }
    std::vector<XEvent> drain_type(int type) {
        std::vector<XEvent> out;
        // Empties the whole queue and drops the events of other types. A test that needs two types
        // from the same batch has to call drain once and sort them itself.
        for (const XEvent& e : drain())
            if (e.type == type) out.push_back(e);
        return out;
    }
    GC gc_with(unsigned long fg, int function = GXcopy) {
        XGCValues v{};
        // Just the two fields named in the value mask are taken from `v`; the zeros in its other
        // fields are ignored.
        v.foreground = fg;
        v.function = function;
        return XCreateGC(dpy, 1, GCForeground | GCFunction, &v);
    }
};

TEST_F(Layer, XidsStartAtOneWithTheRootAndAreNeverReused) {
    EXPECT_EQ(XOpenDisplay(nullptr), dpy) << "one display";
    EXPECT_EQ(PVXRootWindow(dpy, 0), 1u);
    Window w = window();
    EXPECT_EQ(w, 2u);
    Pixmap p = XCreatePixmap(dpy, w, 8, 8, 24);
    EXPECT_EQ(p, 3u);
    EXPECT_EQ(XFreePixmap(dpy, p), 1);
    // The root took 1, the window 2 and the first pixmap 3, so the next number is 4 even though 3
    // has been freed. Stale XIDs therefore can't start to mean a different drawable while the
    // display stays open.
    EXPECT_EQ(XCreatePixmap(dpy, w, 8, 8, 24), 4u) << "a freed pixmap's XID is not reissued";
    EXPECT_EQ(XGetImage(dpy, p, 0, 0, 1, 1, AllPlanes, ZPixmap), nullptr) << "a freed pixmap has no pixels";

    XCloseDisplay(dpy);
    // The new pointer must go back into dpy, since TearDown closes it.
    dpy = XOpenDisplay(nullptr);
    EXPECT_EQ(window(), 2u) << "after a close the numbering restarts, root first";
}

TEST_F(Layer, WindowCallsOnRootPixmapsAndDestroyedWindows) {
    Window w = window();
    Pixmap p = XCreatePixmap(dpy, w, 8, 8, 1);
    for (Drawable d : {Drawable(1), p}) {
        EXPECT_EQ(XMapWindow(dpy, d), 0);
        EXPECT_EQ(XUnmapWindow(dpy, d), 0);
        // The first pass tries to free the root, the second the window `w`; both must be refused
        // and both must survive, as the calls below still use them.
        EXPECT_EQ(XFreePixmap(dpy, d == 1 ? 1 : w), 0) << "windows and the root are no pixmaps";
    }
    EXPECT_EQ(XMapWindow(dpy, w), 1);
    XWindowAttributes a;
    ASSERT_EQ(XGetWindowAttributes(dpy, w, &a), 1);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_EQ(a.width, 200);
    EXPECT_EQ(a.depth, 32);

    EXPECT_EQ(XDestroyWindow(dpy, w), 1);
    EXPECT_EQ(XDestroyWindow(dpy, 1), 1);
    // A null GC stands for the default GC, which fills with black. The window's background is
    // 0x102030, so reading 0 back proves that this fill really reached the destroyed window's
    // pixels.
    XFillRectangle(dpy, w, nullptr, 0, 0, 4, 4);
    EXPECT_EQ(px(w, 1, 1), 0x000000u) << "a destroyed window stays a drawable";
    ASSERT_EQ(XGetWindowAttributes(dpy, w, &a), 1);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.map_state, IsUnmapped);

    unsigned width = 0, height = 0, depth = 0;
    EXPECT_EQ(XGetGeometry(dpy, p, nullptr, nullptr, nullptr, &width, &height, nullptr, &depth), 1);
    EXPECT_EQ(width, 8u);
    EXPECT_EQ(depth, 1u);
    // 99 was never handed out, so the call reports 0. The null out-pointers here and above are
    // allowed: a caller asks just for the values it wants.
    EXPECT_EQ(XGetGeometry(dpy, 99, nullptr, nullptr, nullptr, &width, nullptr, nullptr, nullptr), 0);
}

TEST_F(Layer, ResizeKeepsTheTopLeftAndFillsWithTheBackground) {
    Window w = window(200, 100, 0x0000ff);
    // The whole window turns red first. Going from 200 x 100 to 150 x 200 leaves an overlap of 150
    // x 100, which must stay red, while a point at y = 150 lies in the added strip and must show
    // the blue background.
    XFillRectangle(dpy, w, gc_with(0xff0000), 0, 0, 200, 100);
    EXPECT_EQ(XResizeWindow(dpy, w, 150, 200), 1);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    EXPECT_EQ(a.width, 150);
    EXPECT_EQ(a.height, 200);
    EXPECT_EQ(count(w, 150, 100, 0xff0000), 150 * 100);
    EXPECT_EQ(px(w, 10, 150), 0x0000ffu);
}

TEST_F(Layer, Atoms) {
    Atom a = XInternAtom(dpy, "layer-test-atom", False);
    EXPECT_GE(a, 100u);
    EXPECT_EQ(XInternAtom(dpy, "layer-test-atom", True), a);
    EXPECT_EQ(XInternAtom(dpy, "layer-test-never", True), None);
    // Getting exactly a + 1 also shows that the failed lookup of "layer-test-never" used up no
    // number. Atoms last as long as the process, so these names must not be interned by another
    // test, or this sequence and the None above would no longer hold.
    EXPECT_EQ(XInternAtom(dpy, "layer-test-atom-2", False), a + 1);
    char* name = XGetAtomName(dpy, a);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "layer-test-atom");
    XFree(name);
    // Numbers without a registered name give null, not an empty string.
    EXPECT_EQ(XGetAtomName(dpy, 5), nullptr);
    XCloseDisplay(dpy);
    dpy = XOpenDisplay(nullptr);
    EXPECT_EQ(XInternAtom(dpy, "layer-test-atom", True), a) << "atoms outlive the display";
}

// Pixel rules of the primitives (edges that the rasteriser decides are not checked).
TEST_F(Layer, PrimitiveBoxesAndEndPoints) {
    // A new pixmap starts out all 0, which the first count and the "inside untouched" check rely
    // on.
    Pixmap p = XCreatePixmap(dpy, 1, 40, 40, 24);
    GC gc = gc_with(0xffffff);
    XDrawRectangle(dpy, p, gc, 2, 3, 10, 5);
    // X outlines reach one pixel past width and height: x runs from 2 to 12 and y from 3 to 8. Two
    // rows of 11 plus two sides of 4, corners not counted twice, make 30.
    EXPECT_EQ(count(p, 40, 40, 0xffffff), 2 * 11 + 2 * 4) << "outline 11 x 6";
    EXPECT_EQ(px(p, 12, 8), 0xffffffu);
    EXPECT_EQ(px(p, 5, 5), 0u) << "inside untouched";

    // The null GC draws in black, so this wipes the pixmap between checks.
    XFillRectangle(dpy, p, nullptr, 0, 0, 40, 40);
    XFillRectangle(dpy, p, gc, 2, 3, 10, 5);
    EXPECT_EQ(count(p, 40, 40, 0xffffff), 50) << "fill exactly 10 x 5";

    XFillRectangle(dpy, p, nullptr, 0, 0, 40, 40);
    XDrawLine(dpy, p, gc, 1, 1, 20, 1);
    XDrawLine(dpy, p, gc, 30, 2, 30, 30);
    // The horizontal line covers x = 1 to 20, 20 pixels, and the vertical one y = 2 to 30, 29
    // pixels. They don't touch, so the counts add up.
    EXPECT_EQ(count(p, 40, 40, 0xffffff), 20 + 29) << "both end points set";
    XDrawPoint(dpy, p, gc, 35, 35);
    EXPECT_EQ(px(p, 35, 35), 0xffffffu);
}

// Which quadrants of a 40 x 40 box an arc reaches (its edge pixels are the rasteriser's).
TEST_F(Layer, ArcDirectionsAndFillModes) {
    // A 40 x 40 arc box spans coordinates 0 to 40 inclusive, hence 41 pixels a side with the
    // centre at (20, 20).
    Pixmap p = XCreatePixmap(dpy, 1, 41, 41, 24);
    GC gc = gc_with(0xffffff);
    // Returns four characters, one for each quadrant in the order of `q`, with '-' where no pixel
    // was set. "R---" means that just the upper right was reached.
    auto quadrants = [&] {
        int q[4] = {0, 0, 0, 0};  // upper right, upper left, lower left, lower right
        XImage* im = XGetImage(dpy, p, 0, 0, 41, 41, AllPlanes, ZPixmap);
        for (int y = 0; y < 41; ++y) {
            for (int x = 0; x < 41; ++x) {
                // Pixels near the axes count for no quadrant: an end point may land on either side.
                if (!XGetPixel(im, x, y) || std::abs(x - 20) <= 2 || std::abs(y - 20) <= 2) continue;
                // y grows downwards, so y < 20 is the upper half. The axes themselves never get
                // here, which is why plain < and > are enough.
                ++q[y < 20 ? (x > 20 ? 0 : 1) : (x < 20 ? 2 : 3)];
            }
        }
        XDestroyImage(im);
        return std::string{q[0] ? 'R' : '-', q[1] ? 'L' : '-', q[2] ? 'l' : '-', q[3] ? 'r' : '-'};
    };
    struct Arc {
        int angle1, angle2;
        const char* reached;
    };
    // Angles are in 1/64 degree, start at three o'clock and run counterclockwise when positive: 0
    // to 90 * 64 is the upper right, and the same sweep negated is the lower right. 23040 is 360 *
    // 64, a full circle, which must not collapse to nothing although its start and end coincide.
    for (Arc a : {Arc{0, 90 * 64, "R---"}, Arc{0, -90 * 64, "---r"}, Arc{90 * 64, 90 * 64, "-L--"},
                  Arc{0, 23040, "RLlr"}, Arc{0, -23040, "RLlr"}}) {
        XFillRectangle(dpy, p, nullptr, 0, 0, 41, 41);
        XDrawArc(dpy, p, gc, 0, 0, 40, 40, a.angle1, a.angle2);
        EXPECT_EQ(quadrants(), a.reached) << a.angle1 << " " << a.angle2;
    }
    XFillRectangle(dpy, p, nullptr, 0, 0, 41, 41);
    XFillArc(dpy, p, gc, 0, 0, 40, 40, 0, 90 * 64);
    // (34, 6) is 14 right of and 14 above the centre, about 19.8 away, so just inside the radius
    // of 20. The chord from (40, 20) to (20, 0) is the line x - y = 20: (34, 6) gives 28 and lies
    // on the arc's side, (23, 17) gives 6 and lies on the centre's side. The pair thus tells a pie
    // slice from a chord.
    EXPECT_EQ(px(p, 34, 6), 0xffffffu);
    EXPECT_EQ(px(p, 23, 17), 0xffffffu) << "a pie slice reaches the centre";
    XGCValues v{};
    v.arc_mode = ArcChord;
    // GCArcMode alone is named, so the zero foreground in `v` doesn't replace the white one.
    XChangeGC(dpy, gc, GCArcMode, &v);
    XFillRectangle(dpy, p, nullptr, 0, 0, 41, 41);
    XFillArc(dpy, p, gc, 0, 0, 40, 40, 0, 90 * 64);
    EXPECT_EQ(px(p, 34, 6), 0xffffffu);
    EXPECT_EQ(px(p, 23, 17), 0u) << "a chord does not";
}

TEST_F(Layer, XorCombinesLinesButFillsPointsAndCopiesOverwrite) {
    Pixmap p = XCreatePixmap(dpy, 1, 20, 20, 24);
    XFillRectangle(dpy, p, gc_with(0x0f0f0f), 0, 0, 20, 20);
    GC x = gc_with(0xff00ff, GXxor);
    XDrawLine(dpy, p, x, 0, 5, 9, 5);
    // Byte by byte: 0x0f ^ 0xff = 0xf0, 0x0f ^ 0x00 = 0x0f, 0x0f ^ 0xff = 0xf0.
    EXPECT_EQ(px(p, 3, 5), 0xf00ff0u) << "xor with the destination";
    // Because the last pixel isn't combined, drawing the same XOR line a second time doesn't bring
    // its old colour back.
    EXPECT_EQ(px(p, 9, 5), 0xff00ffu) << "the end pixel is plain foreground";
    XDrawRectangle(dpy, p, x, 0, 10, 5, 5);
    EXPECT_EQ(px(p, 0, 12), 0xf00ff0u);
    XFillRectangle(dpy, p, x, 12, 12, 3, 3);
    EXPECT_EQ(px(p, 13, 13), 0xff00ffu);
    XDrawPoint(dpy, p, x, 18, 1);
    EXPECT_EQ(px(p, 18, 1), 0xff00ffu);
    Pixmap q = XCreatePixmap(dpy, 1, 4, 4, 24);
    // `q` is blank, so XOR would have left 0x0f0f0f in place; reading 0 shows that the GC's
    // function was not applied to the copy.
    XCopyArea(dpy, q, p, x, 0, 0, 4, 4, 0, 0);
    EXPECT_EQ(px(p, 1, 1), 0u) << "copy overwrites";
}

TEST_F(Layer, ClipRectanglesAndMasks) {
    Pixmap p = XCreatePixmap(dpy, 1, 16, 16, 24);
    GC gc = gc_with(0xffffff);
    XRectangle none{};
    // A list of zero rectangles is a clip that lets nothing through, which is different from
    // having no clip at all.
    XSetClipRectangles(dpy, gc, 0, 0, &none, 0, Unsorted);
    XFillRectangle(dpy, p, gc, 0, 0, 16, 16);
    EXPECT_EQ(count(p, 16, 16, 0xffffff), 0) << "an empty list draws nothing";

    XRectangle r{2, 2, 3, 3};
    // The origin (1, 0) shifts the rectangle to x = 3 to 5 and y = 2 to 4, so 9 pixels are painted
    // and (3, 2) is the top left one.
    XSetClipRectangles(dpy, gc, 1, 0, &r, 1, Unsorted);
    XFillRectangle(dpy, p, gc, 0, 0, 16, 16);
    EXPECT_EQ(count(p, 16, 16, 0xffffff), 9);
    EXPECT_EQ(px(p, 3, 2), 0xffffffu) << "offset by the clip origin";

    // Wiping goes through the null GC because `gc` is clipped and would leave most of the pixmap
    // alone.
    XFillRectangle(dpy, p, nullptr, 0, 0, 16, 16);
    // Bitmap data holds the leftmost pixel in the lowest bit, and each row starts on a new byte:
    // 0x05 is binary 101, read from the right.
    const char bits[] = {0x05, 0x00};  // 3 x 2: pixels 1 0 1 / 0 0 0
    Pixmap mask = XCreateBitmapFromData(dpy, 1, bits, 3, 2);
    EXPECT_EQ(px(mask, 0, 0), 1u);
    EXPECT_EQ(px(mask, 1, 0), 0u);
    EXPECT_EQ(px(mask, 2, 0), 1u);
    XSetClipMask(dpy, gc, mask);
    // The mask's set pixels (0, 0) and (2, 0) land on (4, 4) and (6, 4).
    XSetClipOrigin(dpy, gc, 4, 4);
    XFillRectangle(dpy, p, gc, 0, 0, 16, 16);
    EXPECT_EQ(count(p, 16, 16, 0xffffff), 2) << "only the mask's 1 bits";
    EXPECT_EQ(px(p, 4, 4), 0xffffffu);
    EXPECT_EQ(px(p, 6, 4), 0xffffffu);

    Pixmap zero = XCreatePixmap(dpy, 1, 4, 4, 1);
    XSetClipMask(dpy, gc, zero);
    XFillRectangle(dpy, p, nullptr, 0, 0, 16, 16);
    XFillRectangle(dpy, p, gc, 0, 0, 16, 16);
    EXPECT_EQ(count(p, 16, 16, 0xffffff), 0) << "an all-zero mask draws nothing";

    XFreePixmap(dpy, zero);
    // `gc` still names the freed mask. The layer then draws unclipped, so all 16 * 16 = 256 pixels
    // are filled.
    XFillRectangle(dpy, p, gc, 0, 0, 16, 16);
    EXPECT_EQ(count(p, 16, 16, 0xffffff), 256) << "a freed mask clips nothing";

    XRectangle big{0, 0, 2, 2};
    XSetClipRectangles(dpy, gc, 0, 0, &big, 1, Unsorted);
    // The later call wins. The rectangle alone would give 4 pixels and an intersection of both
    // clips just 1, so the count of 2 can only come from the mask on its own.
    XSetClipMask(dpy, gc, mask);
    XFillRectangle(dpy, p, nullptr, 0, 0, 16, 16);
    XFillRectangle(dpy, p, gc, 0, 0, 16, 16);
    EXPECT_EQ(count(p, 16, 16, 0xffffff), 2) << "XSetClipMask switches back from rectangles";
}

TEST_F(Layer, ImagesInBothLayouts) {
    Pixmap p = XCreatePixmap(dpy, 1, 8, 8, 24);
    XFillRectangle(dpy, p, gc_with(0x123456), 0, 0, 8, 8);
    // Asks for an area that hangs over the top and right edges. Image pixel (x, y) is pixmap pixel
    // (x + 6, y - 1), so row 0 and columns 2 and 3 lie outside, while (0, 1) and (1, 2) map to (6,
    // 0) and (7, 1) inside.
    XImage* im = XGetImage(dpy, p, 6, -1, 4, 3, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(XGetPixel(im, 0, 1), 0x123456u);
    EXPECT_EQ(XGetPixel(im, 1, 2), 0x123456u);
    EXPECT_EQ(XGetPixel(im, 2, 1), 0u) << "outside the bitmap reads 0";
    EXPECT_EQ(XGetPixel(im, 0, 0), 0u);
    EXPECT_EQ(XGetPixel(im, 9, 9), 0u) << "outside the image";
    *reinterpret_cast<uint32_t*>(im->data + im->bytes_per_line) = 0xff123456;
    // The word written above is the first one of row 1, with 0xff in its top byte; XGetPixel must
    // strip that byte.
    EXPECT_EQ(XGetPixel(im, 0, 1), 0x123456u) << "never above 0xffffff";
    XDestroyImage(im);

    XImage* z = XCreateImage(dpy, PVXDefaultVisual(dpy, 0), 24, ZPixmap, 0, nullptr, 5, 2, 0, 0);
    // With 0 passed as the line length, the layer works it out: 5 pixels of 4 bytes. The image has
    // no data, and destroying it must cope with that.
    EXPECT_EQ(z->bytes_per_line, 20);
    EXPECT_EQ(z->bits_per_pixel, 32);
    XDestroyImage(z);

    // Allocated from the C heap because XDestroyImage frees the data together with the image.
    auto* data = static_cast<char*>(std::calloc(2, 1));
    XImage* b = XCreateImage(dpy, nullptr, 1, XYBitmap, 0, data, 9, 1, 0, 0);
    // Nine 1-bit pixels need two bytes, with lines padded to 8 bits.
    EXPECT_EQ(b->bytes_per_line, 2);
    EXPECT_EQ(b->bits_per_pixel, 1);
    // Pixel 8 is the lowest bit of the second byte. Of the value 7 just the lowest bit fits, so
    // that byte becomes 1. Column 9 is past the width: the call returns 0 and leaves the byte
    // alone.
    EXPECT_EQ(XPutPixel(b, 8, 0, 7), 1);
    EXPECT_EQ(XPutPixel(b, 9, 0, 1), 0);
    EXPECT_EQ(static_cast<unsigned char>(data[1]), 1);
    // Takes source columns 7, 8 and 9, that is a 0, the 1 just set, and one column beyond the
    // image. The target held 0x123456, so each 0 read back below was really written.
    XPutImage(dpy, p, nullptr, b, 7, 0, 0, 0, 3, 1);
    EXPECT_EQ(px(p, 0, 0), 0u);
    EXPECT_EQ(px(p, 1, 0), 1u) << "a 1-bit image puts the value 1, not white";
    EXPECT_EQ(px(p, 2, 0), 0u) << "past the image reads 0";
    XDestroyImage(b);
}

// A present copies what was drawn since the last one, and only that: each call
// that draws says where, and a flush with nothing drawn copies nothing.
TEST_F(Layer, PresentCopiesWhatWasDrawn) {
    Window w = window(120, 90);
    XMapWindow(dpy, w);
    XFlush(dpy);
    // The reference is kept while further drawables are created, so the test depends on a
    // DrawableImpl staying at its address.
    DrawableImpl& d = *xw::lookup(w);
    auto drawn = [&] {
        return std::vector<long long>{d.drawn_left, d.drawn_top, d.drawn_right, d.drawn_bottom};
    };
    using Area = std::vector<long long>;
    // A box of four zeros stands for "nothing waiting to be presented".
    EXPECT_EQ(drawn(), Area({0, 0, 0, 0})) << "presented on map";

    Pixmap p = XCreatePixmap(dpy, 1, 10, 10, 24);
    XFillRectangle(dpy, p, gc_with(0x00ff00), 0, 0, 10, 10);
    XImage* im = XGetImage(dpy, p, 0, 0, 4, 3, AllPlanes, ZPixmap);
    GC gc = gc_with(0x0000ff);
    struct Case {
        const char* call;
        std::function<void()> draw;
        // Left, top, right, bottom, with right and bottom exclusive: a fill at (5, 6) of 7 x 8
        // gives 12 and 14.
        Area area;
    };
    // Calls with a known rectangle report it clamped to the window: -5 to 5 becomes 0 to 5, and 80
    // to 110 stops at 90. Lines and text report the whole 120 x 90 window, which is larger than
    // needed but can't miss a pixel. The last case draws nothing and so must leave the box empty.
    const Case cases[] = {
        {"XFillRectangle", [&] { XFillRectangle(dpy, w, gc, 5, 6, 7, 8); }, {5, 6, 12, 14}},
        {"XFillRectangle off the edge", [&] { XFillRectangle(dpy, w, gc, -5, 80, 10, 30); }, {0, 80, 5, 90}},
        {"XCopyArea", [&] { XCopyArea(dpy, p, w, gc, 0, 0, 10, 10, 50, 40); }, {50, 40, 60, 50}},
        {"XPutImage", [&] { XPutImage(dpy, w, gc, im, 0, 0, 100, 70, 4, 3); }, {100, 70, 104, 73}},
        {"XClearArea", [&] { XClearArea(dpy, w, 20, 30, 5, 5, False); }, {20, 30, 25, 35}},
        {"XClearWindow", [&] { XClearWindow(dpy, w); }, {0, 0, 120, 90}},
        {"XDrawLine", [&] { XDrawLine(dpy, w, gc, 3, 3, 9, 9); }, {0, 0, 120, 90}},
        {"XDrawString", [&] { XDrawString(dpy, w, gc, 10, 20, "ab", 2); }, {0, 0, 120, 90}},
        {"nothing", [] {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        c.draw();
        EXPECT_EQ(drawn(), c.area) << c.call;
        // The flush has to come between cases, because areas not yet presented grow into one box
        // and would spoil the next comparison.
        XFlush(dpy);
        EXPECT_EQ(drawn(), Area({0, 0, 0, 0})) << c.call << ": presented";
    }
    XFillRectangle(dpy, w, gc, 5, 6, 7, 8);
    XFillRectangle(dpy, w, gc, 60, 2, 10, 4);
    // The smallest left and top and the largest right and bottom: 5 from the first fill, 2 from
    // the second, 70 from the second, 14 from the first.
    EXPECT_EQ(drawn(), Area({5, 2, 70, 14})) << "two areas: the box around both";
    XFillRectangle(dpy, p, gc, 0, 0, 3, 3);
    EXPECT_EQ(drawn(), Area({5, 2, 70, 14})) << "drawing into a pixmap leaves the window's areas";
    XResizeWindow(dpy, w, 130, 95);
    EXPECT_EQ(drawn(), Area({0, 0, 130, 95})) << "a new backing bitmap is all new";
    XDestroyImage(im);
}

TEST_F(Layer, ClippedPutImageGoesThroughTheClipRegion) {
    Pixmap p = XCreatePixmap(dpy, 1, 8, 8, 24);
    // XDestroyImage frees this block, so it must come from malloc.
    auto* data = static_cast<char*>(std::malloc(4 * 8 * 8));
    // Each pixel is the word 0x7f7f7f7f and reads back as 0x7f7f7f. The clip is 2 columns of 8
    // rows, so 16 of the 64 pixels may change.
    std::memset(data, 0x7f, 4 * 8 * 8);
    XImage* im = XCreateImage(dpy, nullptr, 24, ZPixmap, 0, data, 8, 8, 0, 0);
    GC gc = gc_with(0);
    XRectangle r{0, 0, 2, 8};
    XSetClipRectangles(dpy, gc, 0, 0, &r, 1, Unsorted);
    EXPECT_EQ(XPutImage(dpy, p, gc, im, 0, 0, 0, 0, 8, 8), 1);
    EXPECT_EQ(count(p, 8, 8, 0x7f7f7f), 16);
    XDestroyImage(im);
}

TEST_F(Layer, ClearAreaQueuesExposeWhateverTheMask) {
    Window w = window(20, 20, 0x00ff00);
    XFillRectangle(dpy, w, nullptr, 0, 0, 20, 20);
    drain();
    // In X a zero width or height means "up to the window's edge". Here it is taken literally and
    // clears nothing, but the Expose is queued all the same with the caller's own numbers.
    XClearArea(dpy, w, -5, 15, 10, 0, True);
    EXPECT_EQ(count(w, 20, 20, 0x00ff00), 0) << "a zero height clears nothing";
    // The clear is clipped to the 5 x 5 corner, 25 pixels, whereas its event keeps the requested
    // 100. Code handling Expose must not assume that the area fits the window.
    XClearArea(dpy, w, 15, 15, 100, 100, True);
    EXPECT_EQ(count(w, 20, 20, 0x00ff00), 25);
    std::vector<XEvent> ex = drain_type(Expose);
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[0].xexpose.x, -5);
    EXPECT_EQ(ex[0].xexpose.height, 0);
    EXPECT_EQ(ex[1].xexpose.width, 100) << "not clamped";
    XClearWindow(dpy, w);
    EXPECT_EQ(count(w, 20, 20, 0x00ff00), 400);
    // XClearWindow asks for no exposures, so it repaints without an event.
    EXPECT_TRUE(drain_type(Expose).empty());
}

TEST_F(Layer, PaintAndSizeHonourTheMaskAndPaintsMerge) {
    Window w = window(100, 80);
    XMapWindow(dpy, w);
    drain();
    RECT a{10, 10, 20, 20}, b{30, 5, 40, 15};
    // The window had to be mapped first, as Windows sends no paint messages to a hidden one.
    InvalidateRect(hwnd_of(w), &a, FALSE);
    EXPECT_TRUE(drain_type(Expose).empty()) << "no ExposureMask";

    XSelectInput(dpy, w, ExposureMask);
    InvalidateRect(hwnd_of(w), &a, FALSE);
    InvalidateRect(hwnd_of(w), &b, FALSE);
    std::vector<XEvent> ex = drain_type(Expose);
    ASSERT_EQ(ex.size(), 1u) << "pending paints merge into one Expose";
    // The union of `a` and `b` runs from x = 10 to 40 and from y = 5 to 20, hence 30 x 15. The
    // rectangle invalidated before the mask was set doesn't come back.
    EXPECT_EQ(ex[0].xexpose.x, 10);
    EXPECT_EQ(ex[0].xexpose.y, 5);
    EXPECT_EQ(ex[0].xexpose.width, 30);
    EXPECT_EQ(ex[0].xexpose.height, 15);
    EXPECT_EQ(ex[0].xexpose.window, w);

    // SendMessageW runs the window procedure at once and changes no real size: the layer takes the
    // new size from lParam alone.
    SendMessageW(hwnd_of(w), WM_SIZE, 0, MAKELPARAM(120, 90));
    EXPECT_TRUE(drain_type(ConfigureNotify).empty()) << "no StructureNotifyMask";
    // XSelectInput replaces the mask, so Expose is switched off again here.
    XSelectInput(dpy, w, StructureNotifyMask);
    SendMessageW(hwnd_of(w), WM_SIZE, 0, MAKELPARAM(130, 95));
    SendMessageW(hwnd_of(w), WM_SIZE, 0, MAKELPARAM(0, 0));  // minimised: ignored
    std::vector<XEvent> cf = drain_type(ConfigureNotify);
    ASSERT_EQ(cf.size(), 1u);
    EXPECT_EQ(cf[0].xconfigure.width, 130);
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, w, &attrs);
    // The height is still 95, so the 0 x 0 message neither queued an event nor overwrote the
    // stored size.
    EXPECT_EQ(attrs.height, 95);
}

TEST_F(Layer, PointerEventsAndTheWheel) {
    Window w = window(100, 80);
    XSelectInput(dpy, w, 0);
    HWND h = hwnd_of(w);
    drain();
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(7, 9));
    PostMessageW(h, WM_RBUTTONUP, 0, MAKELPARAM(70, 60));
    // The coordinates are signed 16-bit halves of lParam: -3 travels as 0xfffd and must be
    // sign-extended, or a drag past the left edge would jump to 65533.
    PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(-3, 4));
    std::vector<XEvent> ev = drain();
    ASSERT_EQ(ev.size(), 3u) << "queued with any mask";
    EXPECT_EQ(ev[0].type, ButtonPress);
    EXPECT_EQ(ev[0].xbutton.button, 1u);
    EXPECT_EQ(ev[0].xbutton.x, 7);
    EXPECT_EQ(ev[0].xbutton.y, 9);
    EXPECT_EQ(ev[1].type, ButtonRelease);
    // X numbers the buttons left 1, middle 2, right 3.
    EXPECT_EQ(ev[1].xbutton.button, 3u);
    EXPECT_EQ(ev[2].type, MotionNotify);
    EXPECT_EQ(ev[2].xmotion.x, -3);
    EXPECT_LT(ev[0].xany.serial, ev[1].xany.serial);

    // A second press soon after the first comes as a double click: still a press.
    struct Press {
        UINT message;
        unsigned button;
    };
    for (Press c : {Press{WM_LBUTTONDBLCLK, 1}, Press{WM_MBUTTONDBLCLK, 2}, Press{WM_RBUTTONDBLCLK, 3}}) {
        PostMessageW(h, c.message, 0, MAKELPARAM(11, 13));
        ev = drain();
        ASSERT_EQ(ev.size(), 1u) << c.button;
        EXPECT_EQ(ev[0].type, ButtonPress);
        EXPECT_EQ(ev[0].xbutton.button, c.button);
        EXPECT_EQ(ev[0].xbutton.x, 11);
        EXPECT_EQ(ev[0].xbutton.y, 13);
    }

    struct Wheel {
        short delta;
        unsigned button;
        // Expected press and release pairs, one for each wheel notch.
        size_t pairs;
    };
    // A notch is 120, so -360 makes three pairs. Up is button 4, down is button 5. A part notch
    // such as 60 still gives one pair, and 0 counts as down, because it isn't positive.
    for (Wheel c : {Wheel{120, 4, 1}, Wheel{-360, 5, 3}, Wheel{60, 4, 1}, Wheel{0, 5, 1}}) {
        PostMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(c.delta)), MAKELPARAM(20, 30));
        ev = drain();
        ASSERT_EQ(ev.size(), 2 * c.pairs) << c.delta;
        for (size_t i = 0; i < ev.size(); ++i) {
            EXPECT_EQ(ev[i].type, i % 2 ? ButtonRelease : ButtonPress);
            EXPECT_EQ(ev[i].xbutton.button, c.button);
            EXPECT_EQ(ev[i].xbutton.x_root, 0);
        }
    }
}

TEST_F(Layer, CloseProtocolAndQuit) {
    Window plain = window(), own = window();
    Atom mine = XInternAtom(dpy, "layer-test-protocol", False);
    // From now on a close request on `own` carries this atom; `plain` registers nothing and gets
    // WM_DELETE_WINDOW.
    XSetWMProtocols(dpy, own, &mine, 1);
    drain();
    PostMessageW(hwnd_of(plain), WM_CLOSE, 0, 0);
    PostMessageW(hwnd_of(own), WM_CLOSE, 0, 0);
    // Windows delivers the quit after the messages already posted, so it comes out third. It
    // belongs to no window, hence the 0 checked below.
    PostQuitMessage(0);
    std::vector<XEvent> ev = drain_type(ClientMessage);
    ASSERT_EQ(ev.size(), 3u);
    Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    EXPECT_EQ(ev[0].xclient.message_type, XInternAtom(dpy, "WM_PROTOCOLS", False));
    EXPECT_EQ(static_cast<Atom>(ev[0].xclient.data.l[0]), del);
    EXPECT_EQ(ev[0].xclient.window, plain);
    EXPECT_EQ(static_cast<Atom>(ev[1].xclient.data.l[0]), mine);
    EXPECT_EQ(ev[2].xclient.window, 0u);
    EXPECT_EQ(ev[2].xclient.data.l[1], 0);
    EXPECT_EQ(static_cast<Atom>(ev[2].xclient.data.l[0]), del);
    // A close is just a request: the program has to answer it with XDestroyWindow.
    EXPECT_NE(xw::lookup(plain)->hwnd, nullptr) << "the window is not destroyed";
}

TEST_F(Layer, DestroyNotifyOnlyWhenSomethingElseEndsTheWindow) {
    Window ours = window(), theirs = window();
    XSelectInput(dpy, ours, StructureNotifyMask);
    XSelectInput(dpy, theirs, StructureNotifyMask);
    drain();
    XDestroyWindow(dpy, ours);
    EXPECT_TRUE(drain_type(DestroyNotify).empty());
    // Goes past the layer, straight to Win32, as when something other than XDestroyWindow ends the
    // window.
    DestroyWindow(hwnd_of(theirs));
    std::vector<XEvent> ev = drain_type(DestroyNotify);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].xdestroywindow.window, theirs);
    EXPECT_EQ(XMapWindow(dpy, theirs), 0) << "no window handle left";
    EXPECT_EQ(XSetErrorHandler(nullptr), nullptr);
}

TEST_F(Layer, QueueReads) {
    Window w = window();
    drain();
    PostMessageW(hwnd_of(w), WM_CLOSE, 0, 0);
    PostMessageW(hwnd_of(w), WM_LBUTTONDOWN, 0, 0);
    XEvent e;
    // The ClientMessage is first in the queue. The masked read steps over it and leaves it there,
    // which is why the second masked read finds nothing while the typed read still succeeds.
    EXPECT_EQ(XCheckMaskEvent(dpy, ~0L, &e), True);
    EXPECT_EQ(e.type, ButtonPress) << "ClientMessage never matches a mask";
    EXPECT_EQ(XCheckMaskEvent(dpy, ~0L, &e), False);
    EXPECT_EQ(XCheckTypedEvent(dpy, ClientMessage, &e), True);

    PostMessageW(hwnd_of(w), WM_LBUTTONUP, 0, 0);
    XEvent peeked, next;
    XPeekEvent(dpy, &peeked);
    // Peeking must leave the event in place: the serials show that both reads saw the same one,
    // and the count drops just once, with XNextEvent.
    int before = XPending(dpy);
    XNextEvent(dpy, &next);
    EXPECT_EQ(peeked.xany.serial, next.xany.serial);
    EXPECT_EQ(XPending(dpy), before - 1);

    PostMessageW(hwnd_of(w), WM_LBUTTONUP, 0, 0);
    // The posted message has not been pumped yet, so the sync has to turn it into an event before
    // discarding it.
    XSync(dpy, True);
    EXPECT_EQ(XPending(dpy), 0) << "XSync with discard";
}

// A key posted to the window, read back through XLookupString.
struct KeyCase {
    unsigned vk;
    // Further lParam bits. Bit 24 is the extended-key flag, which tells the keypad's Enter from
    // the main one.
    LPARAM extra;
    KeySym sym;
    const char* text;
};

TEST_F(Layer, KeysBecomeKeysymsAndText) {
    Window w = window();
    HWND h = hwnd_of(w);
    drain();
    const KeyCase cases[] = {
        {'A', 0, XK_a, "a"},
        {'7', 0, XK_7, "7"},
        {VK_RETURN, 0, XK_Return, "\r"},
        {VK_RETURN, 1 << 24, XK_KP_Enter, "\r"},
        {VK_ESCAPE, 0, XK_Escape, "\x1b"},
        {VK_F5, 0, XK_F5, ""},
        {VK_LEFT, 0, XK_Left, ""},
        {VK_OEM_MINUS, 0, XK_minus, "-"},
    };
    for (const KeyCase& c : cases) {
        UINT scan = MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC);
        // Builds the lParam a keyboard would send: repeat count 1 in the low word, the scan code
        // from bit 16. The scan code matters because the text comes from translating the key
        // message.
        PostMessageW(h, WM_KEYDOWN, c.vk, 1 | (scan << 16) | c.extra);
        // Bits 30 and 31 mark a key that was down and is now being released.
        PostMessageW(h, WM_KEYUP, c.vk, 1 | (scan << 16) | c.extra | (3u << 30));
        std::vector<XEvent> ev = drain();
        ASSERT_EQ(ev.size(), 2u) << c.vk;
        char buf[32];
        KeySym sym = 0;
        int n = XLookupString(&ev[0].xkey, buf, 31, &sym, nullptr);
        EXPECT_EQ(ev[0].type, KeyPress);
        // The keycode is simply the Win32 virtual key, with no table of X keycodes in between.
        EXPECT_EQ(ev[0].xkey.keycode, c.vk);
        EXPECT_EQ(sym, c.sym) << c.vk;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.text) << c.vk;
        EXPECT_EQ(XLookupString(&ev[1].xkey, buf, 31, &sym, nullptr), 0) << "a release has no text";
        EXPECT_EQ(sym, c.sym);
        EXPECT_EQ(XLookupKeysym(&ev[1].xkey, 0), c.sym);
    }
    PostMessageW(h, WM_KEYDOWN, VK_APPS, 1);
    EXPECT_TRUE(drain().empty()) << "keys outside the table give no event";
    // One outside the table that types a character gives the character alone, with no keysym.
    PostMessageW(h, WM_KEYDOWN, VK_SEPARATOR, 1);
    // Whether this key types anything depends on the keyboard layout, so the loop accepts an empty
    // queue and checks just the events that do come.
    for (XEvent& e : drain()) {
        // Starts non-zero so that NoSymbol below proves the call wrote it.
        KeySym s = 7;
        char text[8];
        EXPECT_EQ(e.type, KeyPress);
        EXPECT_GT(XLookupString(&e.xkey, text, sizeof text, &s, nullptr), 0);
        EXPECT_EQ(s, NoSymbol);
    }

    PostMessageW(h, WM_KEYDOWN, 'Q', 1 | (MapVirtualKeyW('Q', MAPVK_VK_TO_VSC) << 16));
    std::vector<XEvent> ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    char one[4] = {'x', 'x', 'x', 'x'};
    // The buffer size counts text bytes alone, so callers must use the returned length. The keysym
    // pointer may be null.
    EXPECT_EQ(XLookupString(&ev[0].xkey, one, 1, nullptr, nullptr), 1);
    EXPECT_EQ(one[1], 'x') << "no terminating NUL";
    XEvent other{};
    // A hand-made event, with a serial far above those given out, has no text, and its keysym is
    // set to NoSymbol.
    other.xkey.serial = 0x7ffffff0;
    KeySym none = 5;
    EXPECT_EQ(XLookupString(&other.xkey, one, 4, &none, nullptr), 0);
    EXPECT_EQ(none, NoSymbol);
}

TEST(KeyTable, ModifiersAndPunctuation) {
    struct Row {
        unsigned vk;
        bool shift, caps, extended;
        KeySym sym;
    };
    // Shift and Caps Lock cancel out for letters. Digits ignore Shift ('5' stays 0x35), while
    // punctuation follows the US layout (VK_OEM_1 becomes ':'). Function keys count up from F1 at
    // 0xffbe, so F24 is 0xffbe + 23 = 0xffd5.
    const Row rows[] = {
        {'A', false, false, false, 0x61}, {'A', true, false, false, 0x41}, {'A', false, true, false, 0x41},
        {'A', true, true, false, 0x61},   {'5', true, false, false, 0x35}, {VK_TAB, false, false, false, XK_Tab},
        {VK_TAB, true, false, false, XK_ISO_Left_Tab}, {VK_RETURN, false, false, true, XK_KP_Enter},
        {VK_NUMPAD3, false, false, false, XK_KP_3},   {VK_F24, false, false, false, 0xffd5},
        {VK_OEM_1, true, false, false, ':'},           {VK_OEM_7, true, false, false, '"'},
        {VK_OEM_3, false, false, false, '`'},          {VK_SEPARATOR, false, false, false, NoSymbol},
        {VK_SHIFT, false, false, false, XK_Shift_L},   {VK_MENU, false, false, false, XK_Alt_L},
    };
    for (const Row& r : rows)
        EXPECT_EQ(xw::keysym_for(r.vk, r.shift, r.caps, r.extended), r.sym) << r.vk << " " << r.shift << r.caps;
}

TEST(KeyNames, BothWays) {
    struct Name {
        KeySym sym;
        const char* name;
    };
    // F10 is 0xffbe + 9 and F35, the last with a name, is 0xffbe + 34 = 0xffe0. The next value,
    // 0xffe1, must already give null.
    for (Name n : {Name{0x41, "A"}, Name{0xffbe, "F1"}, Name{0xffc7, "F10"}, Name{0xffe0, "F35"},
                   Name{0xffff, "Delete"}, Name{0xff56, "Page_Down"}}) {
        const char* s = XKeysymToString(n.sym);
        ASSERT_NE(s, nullptr) << n.name;
        EXPECT_STREQ(s, n.name);
    }
    for (KeySym none : {KeySym(0xffe1), KeySym(0xff8d), KeySym(0x7f), KeySym(0x1f)})
        EXPECT_EQ(XKeysymToString(none), nullptr) << none;
    struct Parse {
        const char* name;
        KeySym sym;
    };
    // The two directions are not mirror images: 0xffbe turns into "F1", but "F1" is not parsed
    // back. Names are case-sensitive.
    for (Parse p : {Parse{"a", 0x61}, Parse{"space", 0x20}, Parse{"Page_Up", 0xff55}, Parse{"F1", 0},
                    Parse{"page_up", 0}, Parse{"", 0}})
        EXPECT_EQ(XStringToKeysym(p.name), p.sym) << p.name;
    EXPECT_EQ(XStringToKeysym(nullptr), NoSymbol);
}

TEST_F(Layer, FontsFromXNames) {
    struct Case {
        const char* name;
        const wchar_t* face;
        LONG height;
        LONG weight;
        BYTE italic;
    };
    // Names containing fixed or courier select Consolas, the others here Tahoma. Slant "i" sets
    // italic, "o" doesn't. The size is read after a double hyphen; "*", 0 or a single hyphen
    // before the number fall back to 13. Heights are negative because GDI then takes them as
    // character height without internal leading.
    const Case cases[] = {
        {"-misc-fixed-medium-r-normal--13-*", L"Consolas", -13, FW_NORMAL, 0},
        {"fixed", L"Consolas", -13, FW_NORMAL, 0},
        {nullptr, L"Consolas", -13, FW_NORMAL, 0},
        {"helvetica", L"Tahoma", -13, FW_NORMAL, 0},
        {"-adobe-helvetica-bold-o-normal--18-*", L"Tahoma", -18, FW_BOLD, 0},
        {"-adobe-courier-medium-i-normal--12-*", L"Consolas", -12, FW_NORMAL, 1},
        {"Courier New", L"Consolas", -13, FW_NORMAL, 0},
        {"-a-b-c-d-e--*-*", L"Tahoma", -13, FW_NORMAL, 0},
        {"-a-b-c-d-e--0", L"Tahoma", -13, FW_NORMAL, 0},
        {"-a-b-c-d-e-20", L"Tahoma", -13, FW_NORMAL, 0},
    };
    Font last = 0;
    for (const Case& c : cases) {
        XFontStruct* f = XLoadQueryFont(dpy, c.name);
        ASSERT_NE(f, nullptr);
        // Each font is freed at the end of its pass, so rising ids show that they are not reused.
        EXPECT_GT(f->fid, last) << "a new id for every load";
        last = f->fid;
        LOGFONTW lf{};
        // GetObjectW returns the values the font was created with, so the face compared is the
        // requested one, whatever GDI substitutes for it.
        ASSERT_NE(GetObjectW(xw::gdi_font_of(f->fid), sizeof lf, &lf), 0);
        const char* label = c.name ? c.name : "(null)";
        EXPECT_STREQ(lf.lfFaceName, c.face) << label;
        EXPECT_EQ(lf.lfHeight, c.height) << label;
        EXPECT_EQ(lf.lfWeight, c.weight) << label;
        EXPECT_EQ(lf.lfItalic, c.italic) << label;
        EXPECT_GT(f->ascent + f->descent, 0);
        // Marks Consolas, the fixed-width face, whose characters must all be equally wide.
        if (c.face[0] == L'C') {
            EXPECT_EQ(f->min_bounds.width, f->max_bounds.width) << label;
        }
        EXPECT_EQ(XFreeFont(dpy, f), 1);
    }
    XFontStruct* f = XLoadQueryFont(dpy, "fixed");
    EXPECT_EQ(XTextWidth(f, "abc", 0), 0);
    EXPECT_EQ(XTextWidth(f, "ab\0cd", 5), XTextWidth(f, "ab", 2)) << "measured up to a NUL";
    EXPECT_GT(XTextWidth(f, "ab", 2), XTextWidth(f, "a", 1));
    // Copied before the free, because `f` can't be read afterwards. The copy keeps an id the layer
    // no longer knows, so the width of four characters is estimated as four times the stored
    // maximum.
    XFontStruct copy = *f;
    XFreeFont(dpy, f);
    EXPECT_EQ(XFreeFont(dpy, &copy), 1) << "an unknown font is no error";
    EXPECT_EQ(XTextWidth(&copy, "abcd", 4), 4 * copy.max_bounds.width) << "falls back to the stored width";
}

TEST_F(Layer, TextSitsOnTheBaselineAndPaintsNoBox) {
    Pixmap p = XCreatePixmap(dpy, 1, 60, 30, 24);
    XFontStruct* f = XLoadQueryFont(dpy, "fixed");
    GC gc = gc_with(0xffffff);
    XSetFont(dpy, gc, f->fid);
    // Red serves as a detector: a single red pixel would mean that the text was drawn with an
    // opaque box.
    XSetBackground(dpy, gc, 0xff0000);
    EXPECT_EQ(XDrawString(dpy, p, gc, 2, 20, "Hg", 2), 1);
    EXPECT_EQ(count(p, 60, 30, 0xff0000), 0) << "transparent background";
    XImage* im = XGetImage(dpy, p, 0, 0, 60, 30, AllPlanes, ZPixmap);
    // Finds the first and last rows with any ink. The starting values are an empty range, so if no
    // text appeared, the check on `bottom` would fail.
    int top = 30, bottom = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            if (XGetPixel(im, x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    XDestroyImage(im);
    EXPECT_LE(top, 20);
    EXPECT_GE(top, 20 - f->ascent);
    EXPECT_GT(bottom, 20) << "g descends below the baseline";
    EXPECT_LE(bottom, 20 + f->descent);
    // An unknown XID and a null string are both refused with 0.
    EXPECT_EQ(XDrawString(dpy, 77, gc, 0, 0, "x", 1), 0);
    EXPECT_EQ(XDrawString(dpy, p, gc, 0, 0, nullptr, 1), 0);
}

TEST(Colours, ByValueAndByName) {
    XColor c{};
    c.red = 0x1234;
    c.green = 0xff00;
    c.blue = 0x00ff;
    EXPECT_EQ(XAllocColor(nullptr, 0, &c), 1);
    // Just the high byte of each 16-bit channel counts: 0x12, 0xff and 0x00. The blue value 0x00ff
    // is cut to 0, not rounded up.
    EXPECT_EQ(c.pixel, 0x12ff00u);
    c.pixel = 0x123456;
    XQueryColor(nullptr, 0, &c);
    // The way back repeats the byte, 0x12 becoming 0x1212, so that 0xff turns into the full
    // 0xffff.
    EXPECT_EQ(c.red, 0x1212);
    EXPECT_EQ(c.green, 0x3434);
    EXPECT_EQ(c.blue, 0x5656);
    XColor screen{}, exact{};
    for (const char* grey : {"grey", "gray"}) {
        EXPECT_EQ(XAllocNamedColor(nullptr, 0, grey, &screen, &exact), 1);
        EXPECT_EQ(screen.pixel, 0x808080u);
        EXPECT_EQ(exact.red, 0x8080);
    }
    for (const char* bad : {"Red", "#ff0000"}) {
        EXPECT_EQ(XAllocNamedColor(nullptr, 0, bad, &screen, &exact), 0);
        // Both structs still hold grey from the loop above, so the zeros show that a failed lookup
        // clears its outputs.
        EXPECT_EQ(screen.pixel, 0u);
        EXPECT_EQ(exact.red, 0);
    }
    EXPECT_EQ(XAllocColor(nullptr, 0, nullptr), 0);
}

TEST_F(Layer, GcRecordsAndTheDefaultGc) {
    // With an empty value mask, the null values pointer is never needed.
    GC gc = XCreateGC(dpy, 1, 0, nullptr);
    XGCValues v{};
    v.line_width = 3;
    v.clip_mask = 0;
    EXPECT_EQ(XChangeGC(dpy, gc, GCLineWidth | GCClipMask, &v), 1);
    EXPECT_EQ(gc->line_width, 3);
    EXPECT_EQ(XChangeGC(dpy, nullptr, GCLineWidth, &v), 0);
    // A null GC is accepted here, whereas XChangeGC just above refuses it with 0.
    EXPECT_EQ(XSetForeground(dpy, nullptr, 1), 1);
    EXPECT_EQ(XFreeGC(dpy, gc), 1);
    EXPECT_EQ(XFreeGC(dpy, gc), 0);

    Pixmap p = XCreatePixmap(dpy, 1, 4, 4, 24);
    // Takes away the GC that null stands for, so this comes last among the null-GC checks. Other
    // tests draw with a null GC too and rely on the next open making a new default.
    EXPECT_EQ(XFreeGC(dpy, PVXDefaultGC(dpy, 0)), 1);
    EXPECT_EQ(PVXDefaultGC(dpy, 0), nullptr);
    EXPECT_EQ(XFillRectangle(dpy, p, nullptr, 0, 0, 4, 4), 0) << "no GC, nothing drawn";
    // The GC is valid here, so the 0 is due to the XID.
    EXPECT_EQ(XDrawLine(dpy, 42, gc_with(0), 0, 0, 1, 1), 0) << "invalid XID";
}

// Win32 window calls from a thread that does not own the window, while the
// owner sits in its event loop: none may wait for the owner inside the lock.
TEST_F(Layer, CallsFromAnotherThreadNeverWaitForTheOwner) {
    Window w = window(200, 100);
    XMapWindow(dpy, w);
    std::atomic<bool> done{false};
    auto other = std::async(std::launch::async, [&] {
        // The lock is held over all the calls below. If one of them sent a message to the owner
        // and waited for it, while the owner waited for this lock in XPending, neither could go
        // on.
        XLockDisplay(dpy);
        XStoreName(dpy, w, "from the service thread");
        XMoveWindow(dpy, w, 40, 40);
        XResizeWindow(dpy, w, 220, 120);
        XRaiseWindow(dpy, w);
        XUnmapWindow(dpy, w);
        XMapWindow(dpy, w);
        XClearArea(dpy, w, 0, 0, 5, 5, True);
        XFlush(dpy);
        XSync(dpy, False);
        XUnlockDisplay(dpy);
        done = true;
    });
    // The owner keeps pumping, as the main loop does.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Pumping is what carries out the requests the other thread leaves for the owner.
        XPending(dpy);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done) << "the other thread deadlocked";
    other.get();
    // Requests may still be waiting when the other thread ends; this pass completes them before
    // the title and size are read.
    XSync(dpy, False);
    wchar_t title[64] = {};
    GetWindowTextW(hwnd_of(w), title, 64);
    EXPECT_STREQ(title, L"from the service thread") << "carried out by the owner's pump";
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    EXPECT_EQ(a.width, 220);
}

// An event queued from another thread wakes an owner blocked in XNextEvent.
TEST_F(Layer, EventFromAnotherThreadWakesTheOwner) {
    Window w = window();
    drain();
    auto other = std::async(std::launch::async, [&] {
        // Gives the owner time to block in XNextEvent. Should it be slower, the event just waits
        // in the queue and the test still passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XClearArea(dpy, w, 1, 2, 3, 4, True);
    });
    XEvent e;
    XNextEvent(dpy, &e);
    EXPECT_EQ(e.type, Expose);
    EXPECT_EQ(e.xexpose.height, 4);
    // The thread uses dpy, so it has to finish before TearDown closes the display.
    other.get();
}

TEST_F(Layer, ScreenAnswers) {
    EXPECT_EQ(PVXDefaultScreen(dpy), 0);
    EXPECT_EQ(PVXDefaultDepth(dpy, 0), 32);
    EXPECT_EQ(PVXWhitePixel(dpy, 0), 0xffffffu);
    EXPECT_EQ(PVXDefaultColormap(dpy, 0), 1u);
    Visual* v = PVXDefaultVisual(dpy, 0);
    // The visual shares the display's address, so it must never be freed and lasts no longer than
    // the display.
    EXPECT_EQ(static_cast<void*>(v), static_cast<void*>(dpy));
    EXPECT_EQ(v->c_class, TrueColor);
    EXPECT_EQ(v->red_mask, 0xff0000u);
    EXPECT_EQ(PVXDefaultGC(nullptr, 0), nullptr);
    XWindowAttributes root;
    XGetWindowAttributes(dpy, 1, &root);
    EXPECT_EQ(root.width, PVXDisplayWidth(dpy, 0));
    // Non-zero on entry, so the sum of 0 shows that all three outputs are cleared when the
    // extension is absent.
    int major = 7, event = 7, error = 7;
    EXPECT_EQ(XQueryExtension(dpy, "XTEST", &major, &event, &error), False);
    EXPECT_EQ(major + event + error, 0);
    EXPECT_EQ(XNextRequest(nullptr), 0u);
    unsigned long r = XNextRequest(dpy);
    XFlush(dpy);
    EXPECT_EQ(XNextRequest(dpy), r + 2);
}

}  // namespace
