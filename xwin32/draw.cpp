// Drawing primitives, area copies and clearing, into backing bitmaps.
#include <cmath>

#include "xwin32/layer.h"

using namespace xw;

namespace {

// X counts angles in 64ths of a degree, so a full turn is 23040.
constexpr int kFullTurn = 360 * 64;

// Runs one primitive on a drawable with the GC applied; 0 when it cannot draw.
// area: what it may change, when that is known; else all of the drawable.
template <typename Draw>
int with_gc(Drawable d, GC gc, bool outline_only, Draw draw, const RECT* area = nullptr) {
    Lock lock(mu());
    DrawableImpl* target = lookup_pixels(d);
    GC g = resolve_gc(gc);
    if (!target || !g) return 0;
    Applied applied(*target, *g, outline_only);
    draw(applied.dc(), *g, applied);
    // Pass an area only when the primitive cannot draw outside it, because present copies nothing
    // beyond what is noted. Without one, the next flush copies the whole window.
    if (area)
        note_drawn(*target, area->left, area->top, area->right - area->left, area->bottom - area->top);
    else
        note_drawn(*target);
    return 1;
}

// The first point is absolute in both modes. In CoordModePrevious each later one adds to the
// result before it: (10,10), (5,0), (0,5) becomes (10,10), (15,10), (15,15).
std::vector<POINT> absolute_points(const XPoint* points, int n, int mode) {
    std::vector<POINT> out;
    if (!points || n <= 0) return out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        POINT p{points[i].x, points[i].y};
        if (mode == CoordModePrevious && i > 0) {
            p.x += out.back().x;
            p.y += out.back().y;
        }
        out.push_back(p);
    }
    return out;
}

struct ArcEnds {
    POINT start, end;
};

// Finds where the arc begins and ends on the ellipse. For a 100 by 100 box at 0, 0 with angle1 0
// and angle2 5760 (90 degrees), the start is (100,50) and the end (50,0). The sine is subtracted
// because y grows downwards.
ArcEnds arc_points(int x, int y, unsigned width, unsigned height, int angle1, int angle2) {
    const double pi = 3.141592653589793;
    double rx = width * 0.5, ry = height * 0.5, cx = x + rx, cy = y + ry;
    double a1 = angle1 * 0.015625 * pi / 180;
    // Added as unsigned so that extreme angles wrap instead of overflowing a signed int.
    int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(angle1) + static_cast<uint32_t>(angle2));
    double a2 = sum * 0.015625 * pi / 180;
    auto on_ellipse = [&](double a) {
        return POINT{static_cast<LONG>(std::lround(cx + rx * std::cos(a))),
                     static_cast<LONG>(std::lround(cy - ry * std::sin(a)))};
    };
    ArcEnds e{on_ellipse(a1), on_ellipse(a2)};
    // GDI takes equal end points as a full ellipse, so a tiny arc whose ends round to one pixel is
    // pushed apart.
    if (e.end.x == e.start.x && e.end.y == e.start.y && angle2 != 0) e.end.x += 1;
    return e;
}

// GDI runs counter-clockwise from its first point; X's sign gives the direction.
ArcEnds gdi_order(ArcEnds e, int angle2) {
    // From 0 with angle2 -5760 the arc runs clockwise to the bottom; swapped, GDI draws the same
    // quarter from the bottom back to the right.
    if (angle2 < 0) std::swap(e.start, e.end);
    return e;
}

// Points and line ends are plain foreground whatever the GC's function.
void plain_pixel(HDC dc, int x, int y, unsigned long pixel) {
    int rop2 = SetROP2(dc, R2_COPYPEN);
    SetPixelV(dc, x, y, colour_of(pixel));
    // SetROP2 returns 0 on failure, and then there is no earlier mode to restore.
    if (rop2) SetROP2(dc, rop2);
}

}  // namespace

int XDrawPoint(Display*, Drawable d, GC gc, int x, int y) {
    return with_gc(d, gc, false, [&](HDC dc, const _XGC& g, const Applied&) { plain_pixel(dc, x, y, g.foreground); });
}

int XDrawPoints(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode) {
    for (const POINT& p : absolute_points(points, n, mode)) XDrawPoint(display, d, gc, p.x, p.y);
    return 1;
}

int XDrawLine(Display*, Drawable d, GC gc, int x1, int y1, int x2, int y2) {
    return with_gc(d, gc, false, [&](HDC dc, const _XGC& g, const Applied&) {
        MoveToEx(dc, x1, y1, nullptr);
        LineTo(dc, x2, y2);
        // LineTo leaves out the end point, which X draws, so it is set separately.
        plain_pixel(dc, x2, y2, g.foreground);
    });
}

int XDrawLines(Display*, Drawable d, GC gc, XPoint* points, int n, int mode) {
    if (n <= 1) return 0;
    std::vector<POINT> pts = absolute_points(points, n, mode);
    if (pts.size() < 2) return 0;
    return with_gc(d, gc, false, [&](HDC dc, const _XGC& g, const Applied&) {
        Polyline(dc, pts.data(), static_cast<int>(pts.size()));
        // Polyline omits its last point just as LineTo does.
        plain_pixel(dc, pts.back().x, pts.back().y, g.foreground);
    });
}

int XDrawRectangle(Display*, Drawable d, GC gc, int x, int y, unsigned width, unsigned height) {
    return with_gc(d, gc, true, [&](HDC dc, const _XGC&, const Applied&) {
        // X's outline covers width + 1 columns, and GDI leaves out the right and bottom edge. With
        // x 10 and width 5, the right edge is passed as 16 to draw columns 10 to 15.
        Rectangle(dc, x, y, x + static_cast<int>(width) + 1, y + static_cast<int>(height) + 1);
    });
}

int XDrawRectangles(Display* display, Drawable d, GC gc, XRectangle* rectangles, int n) {
    for (int i = 0; rectangles && i < n; ++i)
        XDrawRectangle(display, d, gc, rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    return 1;
}

int XFillRectangle(Display*, Drawable d, GC gc, int x, int y, unsigned width, unsigned height) {
    // A fill covers exactly width columns, so nothing is added here: x 10 and width 5 fill columns
    // 10 to 14.
    const RECT r{x, y, x + static_cast<int>(width), y + static_cast<int>(height)};
    return with_gc(
        d, gc, false,
        [&](HDC dc, const _XGC&, const Applied& applied) {
            if (applied.brush()) FillRect(dc, &r, applied.brush());
        },
        &r);
}

int XFillRectangles(Display* display, Drawable d, GC gc, XRectangle* rectangles, int n) {
    for (int i = 0; rectangles && i < n; ++i)
        XFillRectangle(display, d, gc, rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    return 1;
}

int XDrawArc(Display*, Drawable d, GC gc, int x, int y, unsigned width, unsigned height, int angle1, int angle2) {
    return with_gc(d, gc, true, [&](HDC dc, const _XGC&, const Applied&) {
        int r = x + static_cast<int>(width) + 1, b = y + static_cast<int>(height) + 1;
        // A sweep of a full turn or more is the whole ellipse. Widening first keeps the absolute
        // value of the smallest int from overflowing.
        if (std::abs(static_cast<long long>(angle2)) >= kFullTurn) {
            Ellipse(dc, x, y, r, b);
            return;
        }
        ArcEnds e = gdi_order(arc_points(x, y, width, height, angle1, angle2), angle2);
        Arc(dc, x, y, r, b, e.start.x, e.start.y, e.end.x, e.end.y);
    });
}

int XFillArc(Display*, Drawable d, GC gc, int x, int y, unsigned width, unsigned height, int angle1, int angle2) {
    return with_gc(d, gc, false, [&](HDC dc, const _XGC& g, const Applied&) {
        int r = x + static_cast<int>(width) + 1, b = y + static_cast<int>(height) + 1;
        if (std::abs(static_cast<long long>(angle2)) >= kFullTurn) {
            Ellipse(dc, x, y, r, b);
            return;
        }
        ArcEnds e = gdi_order(arc_points(x, y, width, height, angle1, angle2), angle2);
        // A pie slice joins the ends through the centre; ArcChord joins them with a straight line.
        if (g.arc_mode != ArcChord)
            Pie(dc, x, y, r, b, e.start.x, e.start.y, e.end.x, e.end.y);
        else
            Chord(dc, x, y, r, b, e.start.x, e.start.y, e.end.x, e.end.y);
    });
}

int XFillPolygon(Display*, Drawable d, GC gc, XPoint* points, int n, int, int mode) {
    // Fewer than three points enclose no area. The shape hint is ignored.
    if (n <= 2) return 0;
    std::vector<POINT> pts = absolute_points(points, n, mode);
    if (pts.size() < 3) return 0;
    return with_gc(d, gc, false,
                   [&](HDC dc, const _XGC&, const Applied&) { Polygon(dc, pts.data(), static_cast<int>(pts.size())); });
}

int XCopyArea(Display*, Drawable src, Drawable dest, GC gc, int src_x, int src_y, unsigned width, unsigned height,
              int dest_x, int dest_y) {
    // Taken here as well as in with_gc, so that from stays valid until the copy is done.
    Lock lock(mu());
    DrawableImpl* from = lookup_pixels(src);
    if (!from) return 0;
    const RECT area{dest_x, dest_y, dest_x + static_cast<int>(width), dest_y + static_cast<int>(height)};
    return with_gc(
        dest, gc, false,
        [&](HDC dc, const _XGC&, const Applied&) {
            BitBlt(dc, dest_x, dest_y, static_cast<int>(width), static_cast<int>(height), from->hdc, src_x, src_y,
                   SRCCOPY);
        },
        &area);
}

// Writes the background straight into the bitmap, with no GC involved.
int XClearWindow(Display*, Window w) {
    Lock lock(mu());
    DrawableImpl* d = lookup_pixels(w);
    if (!d) return 0;
    fill_pixels(*d, d->background);
    return 1;
}

int XClearArea(Display*, Window w, int x, int y, unsigned width, unsigned height, Bool exposures) {
    Lock lock(mu());
    DrawableImpl* d = lookup_pixels(w);
    if (!d) return 0;
    // Clips to the bitmap before writing memory directly: x -5 with width 20 clears columns 0 to
    // 14. The sums are 64-bit so that large widths cannot wrap.
    long long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    long long x1 = std::min<long long>(static_cast<long long>(x) + width, d->width);
    long long y1 = std::min<long long>(static_cast<long long>(y) + height, d->height);
    for (long long row = y0; row < y1; ++row)
        for (long long col = x0; col < x1; ++col)
            d->bits[row * d->width + col] = static_cast<uint32_t>(d->background);
    note_drawn(*d, x0, y0, x1 - x0, y1 - y0);
    // The event carries the rectangle as requested, not as clipped, and is queued once the area is
    // already cleared.
    if (exposures) {
        XEvent e{};
        e.xexpose.type = Expose;
        e.xexpose.window = w;
        e.xexpose.x = x;
        e.xexpose.y = y;
        e.xexpose.width = static_cast<int>(width);
        e.xexpose.height = static_cast<int>(height);
        enqueue(e);
    }
    return 1;
}

// Changes no pixels now; the colour is used by later clears and for the space a resize adds.
int XSetWindowBackground(Display*, Window w, unsigned long pixel) {
    Lock lock(mu());
    if (DrawableImpl* d = lookup(w)) d->background = pixel;
    return 1;
}
