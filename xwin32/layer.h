#pragma once
// Private records of the display layer; only xwin32/*.cpp include this.
#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xwin32/xlib.h"

struct _XDisplay {
    Visual visual;  // first, so a Display* is also its default Visual*
    GC default_gc;
    int request_count;
    std::deque<XEvent> events;
};

struct _XGC {
    unsigned long foreground = 0x000000;
    unsigned long background = 0xffffff;
    int line_width = 1;
    int line_style = LineSolid;
    int cap_style = CapButt;
    int join_style = JoinMiter;
    int function = GXcopy;
    int arc_mode = ArcPieSlice;
    Font font = 0;
    Pixmap clip_mask = 0;
    int clip_x_origin = 0;
    int clip_y_origin = 0;
    std::vector<XRectangle> clip_rects;
    bool has_clip_rects = false;
};

struct DrawableImpl {
    bool is_window = false;
    bool is_root = false;
    HWND hwnd = nullptr;
    HDC hdc = nullptr;
    HBITMAP bitmap = nullptr;
    uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    unsigned depth = 0;
    unsigned long background = 0;
    long event_mask = 0;
    Atom wm_protocol = 0;
    bool mapped = false;
    int min_width = 0;  // client size from XSetWMNormalHints
    int min_height = 0;
    // What was drawn since the window was last presented; empty when nothing was.
    long long drawn_left = 0, drawn_top = 0, drawn_right = 0, drawn_bottom = 0;
};

struct FontImpl {
    HFONT gdi_font = nullptr;
    XFontStruct* info = nullptr;
};

namespace xw {

using Lock = std::lock_guard<std::recursive_mutex>;

// The one lock of the layer; recursive because calls nest on one thread and
// Windows calls wnd_proc synchronously from inside window calls.
std::recursive_mutex& mu();

// The open display, or null.
extern Display* g_display;
extern std::vector<std::unique_ptr<DrawableImpl>> g_drawables;

// The record of a valid XID, or null.
DrawableImpl* lookup(XID id);
// The record of a valid XID with a backing bitmap, or null.
DrawableImpl* lookup_pixels(XID id);

std::wstring widen(const char* text);
std::wstring widen_n(const char* text, int count);  // stops at a NUL inside the count

bool make_dib(DrawableImpl& d, int width, int height);
void resize_dib(DrawableImpl& d, int width, int height);
void release_dib(DrawableImpl& d);
void fill_pixels(DrawableImpl& d, unsigned long pixel);
// Every call that changes a drawable's pixels says where (without an area: all
// of it), so that a present copies only that to the screen.
void note_drawn(DrawableImpl& d);
void note_drawn(DrawableImpl& d, long long x, long long y, long long width, long long height);
// Copies what was drawn since the last present to the window on the screen.
void present(DrawableImpl& d);

// Posted to a window by a thread that does not own it: the owner carries the
// call out in its pump, so no thread ever waits on another inside the lock.
constexpr UINT kMsgSetTitle = WM_APP + 1;   // lParam: new[] wchar_t text
constexpr UINT kMsgDestroy = WM_APP + 2;
constexpr UINT kMsgForeground = WM_APP + 3;
bool owned_by_this_thread(HWND hwnd);
void run_deferred(const MSG& msg);

// Events (the lock is held by every caller).
unsigned long enqueue(XEvent event);  // returns the serial it gave the event
void pump_messages();
LRESULT CALLBACK wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
unsigned state_mask();
extern DWORD g_pump_thread;  // the thread that made the first window

// Keyboard: the virtual key's keysym (0 for keys outside the table) and the key-text store.
KeySym keysym_for(unsigned vk, bool shift, bool caps, bool extended);
void store_key_text(unsigned long serial, const std::string& text);
void store_keysym(unsigned long serial, KeySym sym);

// Selections: the clipboard taken by another program (WM_DESTROYCLIPBOARD), and
// the properties and owners forgotten by XCloseDisplay.
void clipboard_destroyed(Window id);
// What a window property means to the window itself (the frame hints); every
// property is also kept for whoever reads it.
void apply_window_property(DrawableImpl* d, Atom property, int format, const unsigned char* data, int count);
void release_selections();
// The owner's SelectionNotify for the layer's own request of the clipboard's text: nobody waits for it.
bool answers_own_request(Window w, const XEvent& e);

// Graphics contexts and fonts, released by XCloseDisplay.
void release_gcs();
void release_fonts();
HFONT gdi_font_of(Font id);
GC resolve_gc(GC gc);

// GC state selected into a drawable's memory DC for one drawing call; the
// destructor selects the old objects back and deletes the new ones, on every path.
class Applied {
public:
    Applied(DrawableImpl& target, const _XGC& gc, bool outline_only);
    ~Applied();
    Applied(const Applied&) = delete;
    Applied& operator=(const Applied&) = delete;
    HDC dc() const { return dc_; }
    HBRUSH brush() const { return brush_; }

private:
    HPEN pen_ = nullptr;
    HBRUSH brush_ = nullptr;
    HRGN clip_region_ = nullptr;
    HGDIOBJ saved_pen_ = nullptr;
    HGDIOBJ saved_brush_ = nullptr;
    HGDIOBJ saved_font_ = nullptr;
    int saved_rop2_ = 0;
    HDC dc_ = nullptr;
};

// A pixel value as a GDI colour.
inline COLORREF colour_of(unsigned long pixel) {
    return RGB((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

}  // namespace xw
