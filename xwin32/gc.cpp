// Graphics contexts and their conversion into GDI state for one call.
#include <algorithm>

#include "xwin32/layer.h"

namespace xw {

namespace {

// Keeps graphics contexts as plain values and turns one into GDI state for the length of a drawing
// call. The X functions just record settings under mu(); nothing reaches GDI until an Applied is
// built. Its constructor makes the pen, brush and clip region and selects them into the target's
// DC, and its destructor puts the old state back and deletes them. The helpers and Applied take no
// lock, so the drawing call must hold it. This list owns the contexts, and XFreeGC and release_gcs
// delete them.
std::vector<_XGC*> g_gcs;

// Both dashed styles map to the same PS_DASH. Cap and join values not named here become flat and
// mitred.
DWORD pen_style_bits(const _XGC& gc) {
    DWORD style = (gc.line_style == LineOnOffDash || gc.line_style == LineDoubleDash) ? PS_DASH : PS_SOLID;
    if (gc.cap_style == CapRound)
        style |= PS_ENDCAP_ROUND;
    else if (gc.cap_style == CapProjecting)
        style |= PS_ENDCAP_SQUARE;
    else
        style |= PS_ENDCAP_FLAT;
    if (gc.join_style == JoinRound)
        style |= PS_JOIN_ROUND;
    else if (gc.join_style == JoinBevel)
        style |= PS_JOIN_BEVEL;
    else
        style |= PS_JOIN_MITER;
    return style;
}

HPEN make_pen(const _XGC& gc) {
    COLORREF colour = colour_of(gc.foreground);
    // X uses width 0 for the thinnest line, which is one pixel here.
    int width = gc.line_width < 1 ? 1 : gc.line_width;
    DWORD style = pen_style_bits(gc);
    // PS_SOLID is zero, so this matches a plain one-pixel line. Anything else needs a geometric
    // pen, since CreatePen takes no cap or join.
    if (style == (PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER) && width == 1) return CreatePen(PS_SOLID, 1, colour);
    LOGBRUSH lb{BS_SOLID, colour, 0};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | style, static_cast<DWORD>(width), &lb, 0, nullptr);
    // If the geometric pen fails, a solid one keeps the line visible at its width, without the
    // caps, joins or dashes.
    return pen ? pen : CreatePen(PS_SOLID, width, colour);
}

// One region from rectangles, given right and bottom edges excluded.
HRGN region_of(const std::vector<RECT>& rects) {
    // No rectangles means an empty region, which hides everything. That differs from a null
    // region, which clips nothing.
    if (rects.empty()) return CreateRectRgn(0, 0, 0, 0);
    // One buffer holds the header with the rectangles right behind it, the form ExtCreateRegion
    // reads. Three rectangles take 32 + 3 * 16 = 80 bytes.
    std::vector<char> buf(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(buf.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = static_cast<DWORD>(rects.size());
    data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    RECT bound = rects[0];
    for (const RECT& r : rects) {
        bound.left = std::min(bound.left, r.left);
        bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right);
        bound.bottom = std::max(bound.bottom, r.bottom);
    }
    data->rdh.rcBound = bound;
    std::copy(rects.begin(), rects.end(), reinterpret_cast<RECT*>(data->Buffer));
    HRGN rgn = ExtCreateRegion(nullptr, static_cast<DWORD>(buf.size()), data);
    if (rgn) return rgn;
    // Very large rectangle lists: combine piece by piece.
    rgn = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : rects) {
        HRGN piece = CreateRectRgn(r.left, r.top, r.right, r.bottom);
        if (rgn && piece) CombineRgn(rgn, rgn, piece, RGN_OR);
        if (piece) DeleteObject(piece);
    }
    return rgn;
}

// Null means no clipping at all.
HRGN clip_region(const _XGC& gc) {
    const int ox = gc.clip_x_origin, oy = gc.clip_y_origin;
    std::vector<RECT> rects;
    // A mask takes precedence over rectangles. If its pixmap can no longer be found, drawing goes
    // unclipped.
    if (gc.clip_mask) {
        DrawableImpl* mask = lookup_pixels(gc.clip_mask);
        if (!mask) return nullptr;
        for (int y = 0; y < mask->height; ++y) {
            const uint32_t* row = mask->bits + static_cast<size_t>(y) * mask->width;
            int x = 0;
            // Each run of nonzero pixels becomes a rectangle one row high. The row 0 1 1 0 1 gives
            // columns 1 to 3 and 4 to 5, right edges excluded.
            while (x < mask->width) {
                while (x < mask->width && row[x] == 0) ++x;
                int x0 = x;
                while (x < mask->width && row[x] != 0) ++x;
                // Zeros at the end of a row leave x equal to x0, and no rectangle is added.
                if (x > x0) rects.push_back(RECT{x0 + ox, y + oy, x + ox, y + oy + 1});
            }
        }
        return region_of(rects);
    }
    // The flag, not the list's length, decides: a set flag with an empty list clips everything
    // away.
    if (gc.has_clip_rects) {
        for (const XRectangle& r : gc.clip_rects)
            rects.push_back(RECT{r.x + ox, r.y + oy, r.x + ox + r.width, r.y + oy + r.height});
        return region_of(rects);
    }
    return nullptr;
}

// Functions not listed draw as a plain copy.
int rop2_of(int function) {
    switch (function) {
    case GXclear:
        return R2_BLACK;
    case GXnoop:
        return R2_NOP;
    case GXxor:
        return R2_XORPEN;
    case GXinvert:
        return R2_NOT;
    case GXset:
        return R2_WHITE;
    default:
        return R2_COPYPEN;
    }
}

}  // namespace

// The target must outlive this object, whose destructor still uses the DC. A pen or brush that
// could not be made is replaced by a stock object.
Applied::Applied(DrawableImpl& target, const _XGC& gc, bool outline_only) : dc_(target.hdc) {
    pen_ = make_pen(gc);
    brush_ = outline_only ? nullptr : CreateSolidBrush(colour_of(gc.foreground));
    saved_pen_ = SelectObject(dc_, pen_ ? static_cast<HGDIOBJ>(pen_) : GetStockObject(BLACK_PEN));
    saved_brush_ = SelectObject(dc_, brush_ ? static_cast<HGDIOBJ>(brush_) : GetStockObject(NULL_BRUSH));
    SetTextColor(dc_, colour_of(gc.foreground));
    SetBkColor(dc_, colour_of(gc.background));
    SetBkMode(dc_, TRANSPARENT);
    if (HFONT font = gdi_font_of(gc.font)) saved_font_ = SelectObject(dc_, font);
    // SelectClipRgn copies the region, so this object still owns the original and deletes it
    // later. A null region removes any clipping.
    clip_region_ = clip_region(gc);
    SelectClipRgn(dc_, clip_region_);
    saved_rop2_ = SetROP2(dc_, rop2_of(gc.function));
}

// The old objects go back in first, because GDI cannot properly delete a pen or brush that is
// still selected. The clip is reset to none, not to an earlier region.
Applied::~Applied() {
    SelectObject(dc_, saved_pen_);
    SelectObject(dc_, saved_brush_);
    if (saved_font_) SelectObject(dc_, saved_font_);
    SelectClipRgn(dc_, nullptr);
    if (saved_rop2_) SetROP2(dc_, saved_rop2_);
    if (pen_) DeleteObject(pen_);
    if (brush_) DeleteObject(brush_);
    if (clip_region_) DeleteObject(clip_region_);
}

// Can still return null when there is no display or no default context, so callers check the
// result.
GC resolve_gc(GC gc) {
    if (gc) return gc;
    return g_display ? g_display->default_gc : nullptr;
}

void release_gcs() {
    for (_XGC* gc : g_gcs) delete gc;
    g_gcs.clear();
    // The default context may be one of those just deleted.
    if (g_display) g_display->default_gc = nullptr;
}

}  // namespace xw

using namespace xw;

GC XCreateGC(Display* display, Drawable, unsigned long mask, XGCValues* values) {
    Lock lock(mu());
    auto* gc = new _XGC();
    g_gcs.push_back(gc);
    // XChangeGC takes the lock a second time on this thread, another place that needs mu() to be
    // re-entrant.
    if (values && mask) XChangeGC(display, gc, mask, values);
    return gc;
}

// Just the fields named in mask are read from v; a caller may leave the others unset.
int XChangeGC(Display*, GC gc, unsigned long mask, XGCValues* v) {
    Lock lock(mu());
    if (!gc || !v) return 0;
    if (mask & GCFunction) gc->function = v->function;
    if (mask & GCForeground) gc->foreground = v->foreground;
    if (mask & GCBackground) gc->background = v->background;
    if (mask & GCLineWidth) gc->line_width = v->line_width;
    if (mask & GCLineStyle) gc->line_style = v->line_style;
    if (mask & GCCapStyle) gc->cap_style = v->cap_style;
    if (mask & GCJoinStyle) gc->join_style = v->join_style;
    if (mask & GCFont) gc->font = v->font;
    if (mask & GCClipXOrigin) gc->clip_x_origin = v->clip_x_origin;
    if (mask & GCClipYOrigin) gc->clip_y_origin = v->clip_y_origin;
    // A new mask, even None, also switches the rectangles off, so the two kinds of clip replace
    // each other.
    if (mask & GCClipMask) {
        gc->clip_mask = v->clip_mask;
        gc->has_clip_rects = false;
    }
    if (mask & GCArcMode) gc->arc_mode = v->arc_mode;
    return 1;
}

int XFreeGC(Display*, GC gc) {
    Lock lock(mu());
    // Finding the pointer in the list first makes a null or unknown context return 0 instead of
    // being deleted.
    auto it = std::find(g_gcs.begin(), g_gcs.end(), gc);
    if (it == g_gcs.end()) return 0;
    if (g_display && g_display->default_gc == gc) g_display->default_gc = nullptr;
    g_gcs.erase(it);
    delete gc;
    return 1;
}

int XSetForeground(Display*, GC gc, unsigned long pixel) {
    Lock lock(mu());
    if (gc) gc->foreground = pixel;
    return 1;
}

int XSetBackground(Display*, GC gc, unsigned long pixel) {
    Lock lock(mu());
    if (gc) gc->background = pixel;
    return 1;
}

int XSetFont(Display*, GC gc, Font font) {
    Lock lock(mu());
    if (gc) gc->font = font;
    return 1;
}

int XSetLineAttributes(Display*, GC gc, unsigned line_width, int line_style, int cap_style, int join_style) {
    Lock lock(mu());
    if (gc) {
        gc->line_width = static_cast<int>(line_width);
        gc->line_style = line_style;
        gc->cap_style = cap_style;
        gc->join_style = join_style;
    }
    return 1;
}

int XSetFunction(Display*, GC gc, int function) {
    Lock lock(mu());
    if (gc) gc->function = function;
    return 1;
}

// Pixmap 0 turns clipping off altogether. The clip origin keeps its value.
int XSetClipMask(Display*, GC gc, Pixmap pixmap) {
    Lock lock(mu());
    if (gc) {
        gc->clip_mask = pixmap;
        gc->has_clip_rects = false;
    }
    return 1;
}

// The origin is added when the clip region is built, so a change moves a mask or rectangles set
// earlier.
int XSetClipOrigin(Display*, GC gc, int x, int y) {
    Lock lock(mu());
    if (gc) {
        gc->clip_x_origin = x;
        gc->clip_y_origin = y;
    }
    return 1;
}

// Replaces any mask. The ordering hint in the last parameter is not used, as region_of takes
// rectangles in any order.
int XSetClipRectangles(Display*, GC gc, int x, int y, XRectangle* rectangles, int n, int) {
    Lock lock(mu());
    if (!gc) return 1;
    gc->clip_mask = 0;
    gc->clip_x_origin = x;
    gc->clip_y_origin = y;
    // A null pointer or a count below 1 empties the list, and with the flag set below nothing is
    // drawn through this context.
    gc->clip_rects.assign(rectangles && n > 0 ? rectangles : nullptr, rectangles && n > 0 ? rectangles + n : nullptr);
    gc->has_clip_rects = true;
    return 1;
}
