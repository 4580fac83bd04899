// One drawing and input script against the Xlib subset, built twice: natively over
// libX11 and for Windows over xwin32. xlib_diff_test.py runs both on one X server
// and compares what they print.
//   xlib_diff draw     print every case's pixels, read back with XGetImage
//   xlib_diff events   open a window and log its input until the close request
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/xlib_diff/xlib_diff_platform.h"
#include "xwin32/xlib.h"

namespace {

Display* g_dpy = nullptr;
Window g_win = 0;
int g_depth = 0;

constexpr int kW = 24, kH = 16;  // size of every case's drawable
constexpr unsigned long kBase = 0x204060, kStripe = 0x8844cc, kInk = 0x33cc66, kWinBg = 0x336699;

// How a case is judged. exact: the two builds agree pixel for pixel. twin: the
// Windows build must give what the native build gives for the named twin, a
// case that spells out the layer's rule with calls whose result Xlib defines.
// coverage: the rasteriser's edge pixels may differ by one pixel. rule: a twin,
// read from the native build only (the layer's own rule applies to it too).
struct Case {
    const char* name;
    const char* judge;  // "exact", "coverage", "rule" or the twin's name
    const char* reason;  // why a twin or coverage is used
    void (*draw)(Drawable d, GC gc);
    bool on_window;
};

GC new_gc(unsigned long fg) {
    GC gc = XCreateGC(g_dpy, PVXRootWindow(g_dpy, 0), 0, nullptr);
    XSetForeground(g_dpy, gc, fg);
    XSetLineAttributes(g_dpy, gc, 0, LineSolid, CapButt, JoinMiter);
    return gc;
}

// A known starting picture: the base colour with vertical stripes.
void paint_base(Drawable d) {
    GC gc = new_gc(kBase);
    XFillRectangle(g_dpy, d, gc, 0, 0, kW, kH);
    XSetForeground(g_dpy, gc, kStripe);
    for (int x = 1; x < kW; x += 5) XFillRectangle(g_dpy, d, gc, x, 0, 2, kH);
    XFreeGC(g_dpy, gc);
}

void dump(const char* name, const char* judge, XImage* img, int w, int h) {
    std::printf("case %s %s %d %d\n", name, judge, w, h);
    if (!img) {
        std::printf("null\n");
        return;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) std::printf("%s%06lx", x ? " " : "", XGetPixel(img, x, y));
        std::printf("\n");
    }
}

XImage* read(Drawable d, int x, int y, int w, int h) {
    diff_expect_errors(true);
    XImage* img = XGetImage(g_dpy, d, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    XSync(g_dpy, False);
    diff_expect_errors(false);
    return img;
}

// ---- the cases -------------------------------------------------------------------

void fills(Drawable d, GC gc) {
    XFillRectangle(g_dpy, d, gc, 2, 2, 5, 3);
    XFillRectangle(g_dpy, d, gc, -3, 10, 6, 3);   // partly left of the drawable
    XFillRectangle(g_dpy, d, gc, 20, 13, 9, 9);   // past the bottom right
    XFillRectangle(g_dpy, d, gc, 10, 1, 1, 1);
    XFillRectangle(g_dpy, d, gc, 12, 1, 0, 4);    // zero width: nothing
    XRectangle r[] = {{9, 6, 3, 2}, {14, 6, 2, 5}, {0, 15, 24, 1}};
    XSetForeground(g_dpy, gc, 0xff0000);
    XFillRectangles(g_dpy, d, gc, r, 3);
}

void outlines(Drawable d, GC gc) {
    XDrawRectangle(g_dpy, d, gc, 1, 1, 10, 5);
    XDrawRectangle(g_dpy, d, gc, 14, 2, 1, 1);
    XDrawRectangle(g_dpy, d, gc, 18, 2, 0, 0);
    XDrawRectangle(g_dpy, d, gc, -2, 9, 8, 4);    // partly outside
    XRectangle r[] = {{9, 9, 4, 4}, {16, 8, 6, 6}};
    XDrawRectangles(g_dpy, d, gc, r, 2);
}

void hv_lines_with(Drawable d, GC gc) {
    XDrawLine(g_dpy, d, gc, 1, 1, 10, 1);
    XDrawLine(g_dpy, d, gc, 10, 3, 1, 3);        // right to left
    XDrawLine(g_dpy, d, gc, 12, 1, 12, 12);
    XDrawLine(g_dpy, d, gc, 14, 12, 14, 2);      // bottom to top
    XDrawLine(g_dpy, d, gc, 17, 5, 17, 5);       // a single point
    XDrawLine(g_dpy, d, gc, -5, 14, 30, 14);     // across the whole drawable
    XDrawLine(g_dpy, d, gc, 22, -4, 22, 8);
}

void hv_lines(Drawable d, GC gc) { hv_lines_with(d, gc); }

void hv_lines_width1(Drawable d, GC gc) {
    XSetLineAttributes(g_dpy, gc, 1, LineSolid, CapButt, JoinMiter);
    hv_lines_with(d, gc);
}

void points(Drawable d, GC gc) {
    XDrawPoint(g_dpy, d, gc, 0, 0);
    XDrawPoint(g_dpy, d, gc, 23, 15);
    XDrawPoint(g_dpy, d, gc, 30, 3);  // outside: nothing
    XPoint abs[] = {{3, 3}, {4, 5}, {6, 7}};
    XDrawPoints(g_dpy, d, gc, abs, 3, CoordModeOrigin);
    XPoint rel[] = {{10, 2}, {1, 1}, {1, 1}, {-3, 4}};
    XSetForeground(g_dpy, gc, 0xffffff);
    XDrawPoints(g_dpy, d, gc, rel, 4, CoordModePrevious);
}

Pixmap pattern_pixmap() {
    Pixmap p = XCreatePixmap(g_dpy, PVXRootWindow(g_dpy, 0), kW, kH, unsigned(g_depth));
    GC gc = new_gc(0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            XSetForeground(g_dpy, gc, (unsigned long)(x * 10) << 16 | (unsigned long)(y * 15) << 8 | 0x80);
            XDrawPoint(g_dpy, p, gc, x, y);
        }
    XFreeGC(g_dpy, gc);
    return p;
}

void copies(Drawable d, GC gc) {
    Pixmap p = pattern_pixmap();
    XCopyArea(g_dpy, p, d, gc, 0, 0, 8, 6, 1, 1);
    XCopyArea(g_dpy, p, d, gc, 10, 4, 6, 6, 20, 10);  // partly past the destination
    XCopyArea(g_dpy, d, d, gc, 0, 0, 10, 8, 3, 6);    // overlapping, inside one drawable
    XFreePixmap(g_dpy, p);
}

// Window to pixmap and back: the window's pixels are what was drawn into it.
void window_copies(Drawable w, GC gc) {
    Pixmap p = pattern_pixmap();
    XCopyArea(g_dpy, p, w, gc, 2, 2, 12, 8, 0, 0);
    Pixmap q = XCreatePixmap(g_dpy, w, kW, kH, unsigned(g_depth));
    XCopyArea(g_dpy, w, q, gc, 0, 0, 12, 8, 0, 0);
    XCopyArea(g_dpy, q, w, gc, 2, 2, 8, 5, 13, 9);
    XFreePixmap(g_dpy, q);
    XFreePixmap(g_dpy, p);
}

XImage* pattern_image(int w, int h) {
    char* data = static_cast<char*>(std::calloc(size_t(w) * size_t(h), 4));
    XImage* img = XCreateImage(g_dpy, PVXDefaultVisual(g_dpy, 0), unsigned(g_depth), ZPixmap, 0, data,
                               unsigned(w), unsigned(h), 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) XPutPixel(img, x, y, (unsigned long)(0xf0 - x * 9) << 16 | (unsigned long)(y * 20));
    return img;
}

void put_image(Drawable d, GC gc) {
    XImage* img = pattern_image(10, 8);
    XPutImage(g_dpy, d, gc, img, 0, 0, 1, 1, 10, 8);
    XPutImage(g_dpy, d, gc, img, 3, 2, -2, 10, 7, 6);  // partly left of and below the drawable
    XPutImage(g_dpy, d, gc, img, 2, 1, 14, 2, 4, 3);
    XDestroyImage(img);
}

// Asks for columns and rows past the image's right and bottom edge.
void put_image_past(Drawable d, GC gc) {
    XImage* img = pattern_image(6, 5);
    XPutImage(g_dpy, d, gc, img, 2, 1, 3, 3, 8, 7);
    XDestroyImage(img);
}

// The layer's rule for the case above: the source outside the image reads as 0.
void put_image_past_rule(Drawable d, GC gc) {
    XImage* img = pattern_image(6, 5);
    XSetForeground(g_dpy, gc, 0);
    XFillRectangle(g_dpy, d, gc, 3, 3, 8, 7);
    XPutImage(g_dpy, d, gc, img, 2, 1, 3, 3, 4, 4);
    XDestroyImage(img);
}

// An image read from inside the drawable and put back elsewhere.
void get_image(Drawable d, GC gc) {
    XFillRectangle(g_dpy, d, gc, 3, 3, 4, 2);
    XImage* img = read(d, 2, 2, 8, 6);
    if (img) {
        XPutImage(g_dpy, d, gc, img, 0, 0, 14, 8, 8, 6);
        XDestroyImage(img);
    }
}

void clip_rects(Drawable d, GC gc) {
    XRectangle r[] = {{0, 0, 5, 4}, {8, 6, 3, 7}};
    XSetClipRectangles(g_dpy, gc, 2, 1, r, 2, Unsorted);
    XFillRectangle(g_dpy, d, gc, 0, 0, kW, kH);
    XSetForeground(g_dpy, gc, 0xffffff);
    XDrawLine(g_dpy, d, gc, 0, 3, 23, 3);
    Pixmap p = pattern_pixmap();
    XCopyArea(g_dpy, p, d, gc, 0, 0, kW, kH, 0, 0);
    XFreePixmap(g_dpy, p);
}

void clip_rects_empty(Drawable d, GC gc) {
    XSetClipRectangles(g_dpy, gc, 0, 0, nullptr, 0, Unsorted);
    XFillRectangle(g_dpy, d, gc, 0, 0, kW, kH);
    XDrawLine(g_dpy, d, gc, 0, 3, 23, 3);
}

const unsigned char kMaskBits[] = {0x0f, 0xf0, 0x03, 0x81, 0x7e, 0x00, 0xaa, 0x55, 0x05,
                                   0xff, 0x00, 0x0c, 0x18, 0x24, 0xc0, 0x01, 0x02, 0x03};

void clip_mask(Drawable d, GC gc) {
    Pixmap m = XCreateBitmapFromData(g_dpy, PVXRootWindow(g_dpy, 0), reinterpret_cast<const char*>(kMaskBits), 12, 6);
    XSetClipMask(g_dpy, gc, m);
    XSetClipOrigin(g_dpy, gc, 3, 2);
    XFillRectangle(g_dpy, d, gc, 0, 0, kW, kH);
    XSetClipOrigin(g_dpy, gc, 10, 9);
    XImage* img = pattern_image(kW, kH);
    XPutImage(g_dpy, d, gc, img, 0, 0, 0, 0, kW, kH);
    XDestroyImage(img);
    XFreePixmap(g_dpy, m);
}

void clip_mask_empty(Drawable d, GC gc) {
    const char zeros[12] = {};
    Pixmap m = XCreateBitmapFromData(g_dpy, PVXRootWindow(g_dpy, 0), zeros, 8, 12);
    XSetClipMask(g_dpy, gc, m);
    XFillRectangle(g_dpy, d, gc, 0, 0, kW, kH);
    XFreePixmap(g_dpy, m);
}

// After clip rectangles, a mask again decides.
void clip_rects_then_mask(Drawable d, GC gc) {
    XRectangle r[] = {{0, 0, 3, 3}};
    XSetClipRectangles(g_dpy, gc, 0, 0, r, 1, Unsorted);
    Pixmap m = XCreateBitmapFromData(g_dpy, PVXRootWindow(g_dpy, 0), reinterpret_cast<const char*>(kMaskBits), 12, 6);
    XGCValues v{};
    v.clip_mask = m;
    XChangeGC(g_dpy, gc, GCClipMask, &v);
    XFillRectangle(g_dpy, d, gc, 0, 0, kW, kH);
    XFreePixmap(g_dpy, m);
}

void xor_outlines(Drawable d, GC gc) {
    XSetFunction(g_dpy, gc, GXxor);
    XDrawRectangle(g_dpy, d, gc, 1, 1, 10, 6);
    XDrawRectangle(g_dpy, d, gc, 3, 4, 15, 9);  // crosses the first one
}

void xor_copy_function(Drawable d, GC gc) {
    XSetFunction(g_dpy, gc, GXcopy);
    XDrawRectangle(g_dpy, d, gc, 1, 1, 10, 6);
    XFillRectangle(g_dpy, d, gc, 14, 3, 5, 5);
}

void xor_lines(Drawable d, GC gc) {
    XSetFunction(g_dpy, gc, GXxor);
    XDrawLine(g_dpy, d, gc, 1, 2, 20, 2);
    XDrawLine(g_dpy, d, gc, 4, 1, 4, 14);
}

// The layer's rule: the pen combines up to the end point, which is plain foreground.
void xor_lines_rule(Drawable d, GC gc) {
    XSetFunction(g_dpy, gc, GXxor);
    XDrawLine(g_dpy, d, gc, 1, 2, 19, 2);
    XDrawLine(g_dpy, d, gc, 4, 1, 4, 13);
    XSetFunction(g_dpy, gc, GXcopy);
    XDrawPoint(g_dpy, d, gc, 20, 2);
    XDrawPoint(g_dpy, d, gc, 4, 14);
}

void fills_points_copies(Drawable d, GC gc, int function) {
    XSetFunction(g_dpy, gc, function);
    XFillRectangle(g_dpy, d, gc, 2, 2, 8, 5);
    XDrawPoint(g_dpy, d, gc, 12, 3);
    Pixmap p = pattern_pixmap();
    XCopyArea(g_dpy, p, d, gc, 0, 0, 6, 6, 15, 8);
    XFreePixmap(g_dpy, p);
}

void xor_fills_points_copies(Drawable d, GC gc) { fills_points_copies(d, gc, GXxor); }

// The layer's rule: fills, points and copies overwrite whatever the function.
void xor_fills_points_copies_rule(Drawable d, GC gc) { fills_points_copies(d, gc, GXcopy); }

void clear_area(Drawable w, GC) {
    XClearArea(g_dpy, w, 2, 3, 6, 4, False);
    XClearArea(g_dpy, w, -3, 10, 6, 20, False);  // partly outside
    XSetWindowBackground(g_dpy, w, 0xcc2200);
    XClearArea(g_dpy, w, 12, 1, 5, 5, False);
    XSetWindowBackground(g_dpy, w, kWinBg);
}

// Zero width or height: Xlib clears to the window's edge, the layer clears nothing.
void clear_area_zero(Drawable w, GC) {
    XClearArea(g_dpy, w, 4, 4, 0, 5, False);
    XClearArea(g_dpy, w, 10, 8, 5, 0, False);
}

void clear_area_zero_rule(Drawable, GC) {}

void clear_window(Drawable w, GC gc) {
    XFillRectangle(g_dpy, w, gc, 0, 0, 5, 5);
    XClearWindow(g_dpy, w);
}

// Shapes whose edge pixels are the rasteriser's choice.
void arcs(Drawable d, GC gc) {
    XFillArc(g_dpy, d, gc, 1, 1, 10, 10, 0, 360 * 64);
    XDrawArc(g_dpy, d, gc, 12, 1, 10, 8, 0, 360 * 64);
    XSetForeground(g_dpy, gc, 0xffffff);
    XFillArc(g_dpy, d, gc, 12, 6, 10, 9, 0, 90 * 64);
}

void slanted_and_wide(Drawable d, GC gc) {
    XDrawLine(g_dpy, d, gc, 1, 1, 20, 9);
    XDrawLine(g_dpy, d, gc, 2, 14, 9, 3);
    XSetLineAttributes(g_dpy, gc, 4, LineSolid, CapButt, JoinMiter);
    XDrawLine(g_dpy, d, gc, 12, 12, 22, 12);
}

void base(Drawable, GC) {}

const Case kCases[] = {
    {"base", "exact", "", base, false},
    {"fills", "exact", "", fills, false},
    {"outlines", "exact", "", outlines, false},
    {"hv_lines", "exact", "", hv_lines, false},
    {"hv_lines_width1", "hv_lines",
     "the layer draws width 1 with a one-pixel pen and sets the end point; Xlib's width 1 is a wide line",
     hv_lines_width1, false},
    {"points", "exact", "", points, false},
    {"copies", "exact", "", copies, false},
    {"window_copies", "exact", "", window_copies, true},
    {"put_image", "exact", "", put_image, false},
    {"put_image_past", "put_image_past_rule",
     "the layer reads the source outside the image as 0; Xlib leaves those pixels of the drawable alone",
     put_image_past, false},
    {"put_image_past_rule", "rule", "", put_image_past_rule, false},
    {"get_image", "exact", "", get_image, false},
    {"clip_rects", "exact", "", clip_rects, false},
    {"clip_rects_empty", "exact", "", clip_rects_empty, false},
    {"clip_mask", "exact", "", clip_mask, false},
    {"clip_mask_empty", "exact", "", clip_mask_empty, false},
    {"clip_rects_then_mask", "exact", "", clip_rects_then_mask, false},
    {"xor_outlines", "exact", "", xor_outlines, false},
    {"xor_copy_function", "exact", "", xor_copy_function, false},
    {"xor_lines", "xor_lines_rule",
     "the layer sets a line's end point with plain foreground after the pen; Xlib combines it too", xor_lines, false},
    {"xor_lines_rule", "rule", "", xor_lines_rule, false},
    {"xor_fills_points_copies", "xor_fills_points_copies_rule",
     "in the layer the function acts only on what the pen draws; fills, points and copies overwrite",
     xor_fills_points_copies, false},
    {"xor_fills_points_copies_rule", "rule", "", xor_fills_points_copies_rule, false},
    {"clear_area", "exact", "", clear_area, true},
    {"clear_area_zero", "clear_area_zero_rule",
     "a zero width or height clears nothing in the layer; Xlib clears to the window's edge", clear_area_zero, true},
    {"clear_area_zero_rule", "rule", "", clear_area_zero_rule, true},
    {"clear_window", "exact", "", clear_window, true},
    {"arcs", "coverage", "ellipse and arc edges are the rasteriser's", arcs, false},
    {"slanted_and_wide", "coverage", "slanted and wide lines are the rasteriser's", slanted_and_wide, false},
};

void run_case(const Case& c) {
    Drawable d = c.on_window ? g_win : XCreatePixmap(g_dpy, PVXRootWindow(g_dpy, 0), kW, kH, unsigned(g_depth));
    paint_base(d);
    GC gc = new_gc(kInk);
    c.draw(d, gc);
    XFreeGC(g_dpy, gc);
    XImage* img = read(d, 0, 0, kW, kH);
    dump(c.name, c.judge, img, kW, kH);
    if (img) XDestroyImage(img);
    if (!c.on_window) XFreePixmap(g_dpy, d);
}

// Read partly outside the drawable: Xlib refuses (BadMatch, a null image); the
// layer gives 0 for the outside pixels. Both builds print what they got; the
// rule's image is built from a read inside.
void run_get_image_outside() {
    Pixmap d = XCreatePixmap(g_dpy, PVXRootWindow(g_dpy, 0), kW, kH, unsigned(g_depth));
    paint_base(d);
    XImage* img = read(d, 16, 10, 12, 9);
    dump("get_image_outside", "get_image_outside_rule", img, 12, 9);
    if (img) XDestroyImage(img);
    XImage* inside = read(d, 16, 10, 8, 6);
    std::printf("case get_image_outside_rule rule 12 9\n");
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            unsigned long p = (inside && x < 8 && y < 6) ? XGetPixel(inside, x, y) : 0;
            std::printf("%s%06lx", x ? " " : "", p);
        }
        std::printf("\n");
    }
    if (inside) XDestroyImage(inside);
    XFreePixmap(g_dpy, d);
}

Window open_window(const char* title, int x, int y, int w, int h, long mask) {
    Window win = XCreateSimpleWindow(g_dpy, PVXRootWindow(g_dpy, 0), x, y, unsigned(w), unsigned(h), 0, 0, kWinBg);
    XStoreName(g_dpy, win, title);
    XSelectInput(g_dpy, win, mask);
    Atom del = XInternAtom(g_dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(g_dpy, win, &del, 1);
    XMapWindow(g_dpy, win);
    XEvent e;
    do XNextEvent(g_dpy, &e);
    while (e.type != Expose);
    return win;
}

int draw_mode() {
    // Larger than the cases: Windows keeps a captioned window above a minimum size.
    g_win = open_window("xlib_diff draw", 10, 10, 160, 120, ExposureMask);
    for (const Case& c : kCases) {
        if (c.reason[0]) std::printf("# %s: %s\n", c.name, c.reason);
        run_case(c);
    }
    std::printf("# get_image_outside: the layer reads pixels outside the drawable as 0; Xlib refuses the request\n");
    run_get_image_outside();
    std::fflush(stdout);
    return 0;
}

std::string hex(const char* s, int n) {
    std::string out;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
        out += b;
    }
    return out.empty() ? "-" : out;
}

int events_mode() {
    long mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask;
    Window win = open_window("xlib_diff events", 40, 40, 200, 150, mask);
    Atom del = XInternAtom(g_dpy, "WM_DELETE_WINDOW", False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(g_dpy, &e);
        if (e.type == ButtonPress || e.type == ButtonRelease) {
            std::printf("%s %u %d %d\n", e.type == ButtonPress ? "press" : "release", e.xbutton.button, e.xbutton.x,
                        e.xbutton.y);
        } else if (e.type == KeyPress || e.type == KeyRelease) {
            char text[32];
            KeySym sym = 0;
            int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
            if (e.type == KeyPress)
                std::printf("key %#lx %s\n", static_cast<unsigned long>(sym), hex(text, n).c_str());
            else
                std::printf("keyup %#lx\n", static_cast<unsigned long>(sym));
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == del) {
            std::printf("close\n");
            std::fflush(stdout);
            break;
        }
        std::fflush(stdout);
    }
    XDestroyWindow(g_dpy, win);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "draw") != 0 && std::strcmp(argv[1], "events") != 0)) {
        std::fprintf(stderr, "usage: xlib_diff draw|events\n");
        return 2;
    }
    g_dpy = XOpenDisplay(nullptr);
    if (!g_dpy) {
        std::fprintf(stderr, "xlib_diff: cannot open display\n");
        return 1;
    }
    diff_platform_init(g_dpy);
    g_depth = PVXDefaultDepth(g_dpy, 0);
    int rc = std::strcmp(argv[1], "draw") == 0 ? draw_mode() : events_mode();
    XCloseDisplay(g_dpy);
    return rc;
}
