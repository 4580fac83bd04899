// The display record, the drawable table with its backing bitmaps, windows,
// presentation and atoms.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xwin32/layer.h"

namespace xw {

// The one open display, null while closed. It is a different variable from the toolkit's global of
// the same name.
Display* g_display = nullptr;
// An XID is the index here plus one, so entries must not be erased from the middle: every later id
// would then name another drawable.
std::vector<std::unique_ptr<DrawableImpl>> g_drawables;
// The thread that created the newest window.
DWORD g_pump_thread = 0;

namespace {

const wchar_t* kClassName = L"PavoXWin32";

// Atoms outlive XCloseDisplay and are never reissued.
std::map<std::string, Atom> g_atoms;
// The reverse of g_atoms; XInternAtom writes both together.
std::map<Atom, std::string> g_atom_names;
Atom g_next_atom = 100;

XErrorHandler g_error_handler = nullptr;

void register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when a later open registers again
}

// Turns a client size into a window rectangle. With a frame, left and top come out negative, so
// callers must take right - left and bottom - top as the size.
RECT outer_rect(int width, int height, DWORD style = WS_OVERLAPPEDWINDOW) {
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, style, FALSE);
    return r;
}

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

// Window calls from a thread that does not own the window must not wait for
// the owner: it may be blocked on the lock this thread holds.
UINT async_flag(HWND hwnd) { return owned_by_this_thread(hwnd) ? 0 : SWP_ASYNCWINDOWPOS; }

// DestroyWindow works only on the thread that owns the window, so other threads post the request
// and run_deferred carries it out there.
void destroy_hwnd(HWND hwnd) {
    if (owned_by_this_thread(hwnd))
        DestroyWindow(hwnd);
    else
        PostMessageW(hwnd, kMsgDestroy, 0, 0);
}

}  // namespace

// Recursive because X calls nest while holding it: XMoveResizeWindow calls XMoveWindow, and
// XOpenDisplay calls XCreateGC.
std::recursive_mutex& mu() {
    static std::recursive_mutex m;
    return m;
}

// Gives null for id 0, an id past the table and an empty slot. The pointer is only good while the
// lock is held, since XCloseDisplay frees the entries.
DrawableImpl* lookup(XID id) {
    if (id == 0 || id > g_drawables.size()) return nullptr;
    return g_drawables[id - 1].get();
}

// For callers that touch pixels: a drawable whose bitmap could not be made counts as absent.
DrawableImpl* lookup_pixels(XID id) {
    DrawableImpl* d = lookup(id);
    return d && d->hdc && d->bits ? d : nullptr;
}

// Stops at count bytes or at a NUL, whichever comes first. The first conversion call only
// measures, the second fills the string; a failure of either gives an empty string.
std::wstring widen_n(const char* text, int count) {
    if (!text || count <= 0) return {};
    int len = 0;
    while (len < count && text[len] != '\0') ++len;
    if (len == 0) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text, len, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text, len, out.data(), n) != n) return {};
    return out;
}

std::wstring widen(const char* text) {
    if (!text) return {};
    size_t len = std::strlen(text);
    // The Windows call takes an int length, so longer text is cut at the largest int.
    return widen_n(text, len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len));
}

bool owned_by_this_thread(HWND hwnd) { return GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId(); }

// The receiving end of the messages that destroy_hwnd, XStoreName and XRaiseWindow post; it must
// run on the thread that owns the window.
void run_deferred(const MSG& msg) {
    switch (msg.message) {
    case kMsgSetTitle: {
        // Takes over the array that XStoreName gave up when it posted, so one message must be run
        // only once.
        std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(msg.lParam));
        SetWindowTextW(msg.hwnd, text.get());
        break;
    }
    case kMsgDestroy:
        DestroyWindow(msg.hwnd);
        break;
    case kMsgForeground:
        SetForegroundWindow(msg.hwnd);
        break;
    default:
        break;
    }
}

// Changes d only on success. It overwrites the handles without freeing them, so d must hold no
// bitmap on entry.
bool make_dib(DrawableImpl& d, int width, int height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    // Four bytes a pixel leave no padding between rows, so a pixel is found at bits[row * width +
    // column].
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (screen) ReleaseDC(nullptr, screen);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        return false;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        DeleteObject(bitmap);
        return false;
    }
    SelectObject(dc, bitmap);
    d.bitmap = bitmap;
    d.bits = static_cast<uint32_t*>(bits);
    d.hdc = dc;
    d.width = width;
    d.height = height;
    return true;
}

// Clears the handles as well, so a second call does nothing. The window handle and background are
// left alone.
void release_dib(DrawableImpl& d) {
    // The memory DC goes first, so the bitmap is no longer selected anywhere.
    if (d.hdc) DeleteDC(d.hdc);
    if (d.bitmap) DeleteObject(d.bitmap);
    d.hdc = nullptr;
    d.bitmap = nullptr;
    d.bits = nullptr;
    d.width = 0;
    d.height = 0;
}

void note_drawn(DrawableImpl& d) { note_drawn(d, 0, 0, d.width, d.height); }

// Grows the one rectangle that present copies, clipped to the drawable. On a 100 by 50 drawable, x
// -10, y 5, width 30, height 10 becomes columns 0 to 20 and rows 5 to 15. The 64-bit sums keep x +
// width from overflowing an int.
void note_drawn(DrawableImpl& d, long long x, long long y, long long width, long long height) {
    const long long left = std::max(x, 0LL), top = std::max(y, 0LL);
    const long long right = std::min<long long>(x + width, d.width), bottom = std::min<long long>(y + height, d.height);
    if (left >= right || top >= bottom) return;
    // left >= right means nothing is pending, which is also the state present leaves behind.
    if (d.drawn_left >= d.drawn_right) {
        d.drawn_left = left;
        d.drawn_top = top;
        d.drawn_right = right;
        d.drawn_bottom = bottom;
        return;
    }
    // The result is the bounding box of both areas, so pixels lying between them are copied too.
    d.drawn_left = std::min(d.drawn_left, left);
    d.drawn_top = std::min(d.drawn_top, top);
    d.drawn_right = std::max(d.drawn_right, right);
    d.drawn_bottom = std::max(d.drawn_bottom, bottom);
}

void fill_pixels(DrawableImpl& d, unsigned long pixel) {
    if (!d.bits) return;
    note_drawn(d);
    size_t n = static_cast<size_t>(d.width) * static_cast<size_t>(d.height);
    for (size_t i = 0; i < n; ++i) d.bits[i] = static_cast<uint32_t>(pixel);
}

// Swaps in a bitmap of the new size and keeps the overlapping top left part. From 200 by 100 to
// 150 by 120, 150 columns and 100 rows survive and the lowest 20 rows show the background. The old
// hdc and bits are dead afterwards.
void resize_dib(DrawableImpl& d, int width, int height) {
    if (width <= 0 || height <= 0 || (width == d.width && height == d.height)) return;
    DrawableImpl fresh;
    fresh.background = d.background;
    // The old bitmap is still untouched here, so a failure leaves the drawable usable at its old
    // size.
    if (!make_dib(fresh, width, height)) return;
    fill_pixels(fresh, d.background);
    int rows = d.height < height ? d.height : height;
    int cols = d.width < width ? d.width : width;
    if (d.bits) {
        // Copied row by row because the two bitmaps have different row lengths.
        for (int r = 0; r < rows; ++r)
            std::memcpy(fresh.bits + static_cast<size_t>(r) * width, d.bits + static_cast<size_t>(r) * d.width,
                        static_cast<size_t>(cols) * 4);
    }
    release_dib(d);
    d.hdc = fresh.hdc;
    d.bitmap = fresh.bitmap;
    d.bits = fresh.bits;
    d.width = width;
    d.height = height;
    // Must follow the new width and height, which it clips to.
    note_drawn(d);
}

// Only what changed: the status line of a run is redrawn many times a second,
// and copying the whole window each time (also for XFlush calls that drew
// nothing) kept Wine's X driver and the X server busy beside the run.
void present(DrawableImpl& d) {
    if (!d.hwnd || !d.hdc || d.drawn_left >= d.drawn_right) return;
    HDC wdc = GetDC(d.hwnd);
    // The drawn area is kept, so the next flush tries again.
    if (!wdc) return;
    const int x = static_cast<int>(d.drawn_left), y = static_cast<int>(d.drawn_top);
    BitBlt(wdc, x, y, static_cast<int>(d.drawn_right) - x, static_cast<int>(d.drawn_bottom) - y, d.hdc, x, y, SRCCOPY);
    ReleaseDC(d.hwnd, wdc);
    d.drawn_left = d.drawn_top = d.drawn_right = d.drawn_bottom = 0;
}

}  // namespace xw

using namespace xw;

// Nothing to prepare: the mutex is built on first use, and the nonzero result reports success.
Status XInitThreads() { return 1; }

// Opens at most one display. A second call returns the same one without counting it, so a single
// XCloseDisplay closes it for everybody.
Display* XOpenDisplay(const char*) {
    Lock lock(mu());
    if (g_display) return g_display;
    auto* dpy = new _XDisplay{};
    dpy->visual.visualid = 33;
    dpy->visual.c_class = TrueColor;
    // The masks match the bitmap layout, so a pixel value 0xRRGGBB is stored as it is.
    dpy->visual.red_mask = 0xff0000;
    dpy->visual.green_mask = 0x00ff00;
    dpy->visual.blue_mask = 0x0000ff;
    dpy->visual.bits_per_rgb = 8;
    dpy->visual.map_entries = 256;
    g_display = dpy;

    auto root = std::make_unique<DrawableImpl>();
    root->is_root = true;
    root->depth = 32;
    if (make_dib(*root, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN))) fill_pixels(*root, 0);
    // Pushed into an empty table, so the root gets id 1, the value PVXRootWindow returns. It is
    // pushed even if its bitmap failed, to keep that id taken.
    g_drawables.push_back(std::move(root));

    register_class();
    dpy->default_gc = XCreateGC(dpy, 1, 0, nullptr);
    return dpy;
}

// Empties the table, so ids start again at 1 with the next open and ids from before must not be
// used.
int XCloseDisplay(Display*) {
    Lock lock(mu());
    if (!g_display) return 0;
    for (auto& d : g_drawables) {
        if (!d) continue;
        HWND hwnd = d->hwnd;
        d->hwnd = nullptr;  // first: the WM_DESTROY that follows is the layer's own
        if (hwnd) destroy_hwnd(hwnd);
        release_dib(*d);
    }
    g_drawables.clear();
    release_fonts();
    release_selections();
    release_gcs();
    delete g_display;
    g_display = nullptr;
    return 0;
}

int PVXDefaultScreen(Display*) { return 0; }
Window PVXRootWindow(Display*, int) { return 1; }
unsigned long PVXBlackPixel(Display*, int) { return 0x000000; }
unsigned long PVXWhitePixel(Display*, int) { return 0xffffff; }
int PVXDefaultDepth(Display*, int) { return 32; }
Visual* PVXDefaultVisual(Display* display, int) { return reinterpret_cast<Visual*>(display); }
GC PVXDefaultGC(Display* display, int) { return display ? display->default_gc : nullptr; }
Colormap PVXDefaultColormap(Display*, int) { return 1; }
// Asks the system each time, while the root's bitmap keeps the size measured when the display was
// opened.
int PVXDisplayWidth(Display*, int) { return GetSystemMetrics(SM_CXSCREEN); }
int PVXDisplayHeight(Display*, int) { return GetSystemMetrics(SM_CYSCREEN); }

// Takes the same mutex as the other calls, so other threads wait in them until the matching
// XUnlockDisplay, which must come from this thread.
int XLockDisplay(Display*) {
    mu().lock();
    return 0;
}

int XUnlockDisplay(Display*) {
    mu().unlock();
    return 0;
}

Bool XQueryExtension(Display*, const char*, int* major_opcode, int* first_event, int* first_error) {
    if (major_opcode) *major_opcode = 0;
    if (first_event) *first_event = 0;
    if (first_error) *first_error = 0;
    return False;
}

XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    Lock lock(mu());
    XErrorHandler previous = g_error_handler;
    g_error_handler = handler;
    return previous;
}

// Memory handed out for XFree must come from malloc, as in XGetAtomName, not from new.
int XFree(void* data) {
    std::free(data);
    return 1;
}

unsigned long XNextRequest(Display* display) {
    if (!display) return 0;
    return static_cast<unsigned long>(++display->request_count);
}

// Brings finished drawing to the screen. Hidden windows are skipped and keep their drawn area
// until XMapWindow shows them.
int XFlush(Display*) {
    Lock lock(mu());
    if (g_display) ++g_display->request_count;
    for (auto& d : g_drawables)
        if (d && d->is_window && d->mapped) present(*d);
    // GDI may batch calls, so this pushes out the copies just made.
    GdiFlush();
    return 0;
}

int XSync(Display* display, Bool discard) {
    {
        Lock lock(mu());
        pump_messages();
        // Comes after pumping, so events that the pumped messages queued are dropped as well.
        if (discard && g_display) g_display->events.clear();
    }
    return XFlush(display);
}

// Makes the bitmap first and then a hidden window, which XMapWindow shows later. Width and height
// are the client size, while x and y place the outer frame. Parent, border width and border colour
// are ignored; 0 means failure.
Window XCreateSimpleWindow(Display* display, Window, int x, int y, unsigned width, unsigned height, unsigned,
                           unsigned long, unsigned long background) {
    Lock lock(mu());
    // Opening first also puts the root into the table, so this window cannot take id 1.
    if (!display) XOpenDisplay(nullptr);
    auto d = std::make_unique<DrawableImpl>();
    d->is_window = true;
    d->depth = 32;
    d->background = background;
    if (!make_dib(*d, static_cast<int>(width), static_cast<int>(height))) return 0;
    fill_pixels(*d, background);
    RECT r = outer_rect(static_cast<int>(width), static_cast<int>(height));
    HWND hwnd = CreateWindowExW(0, kClassName, L"Pavo", WS_OVERLAPPEDWINDOW, x, y, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        release_dib(*d);
        return 0;
    }
    d->hwnd = hwnd;
    g_drawables.push_back(std::move(d));
    Window id = static_cast<Window>(g_drawables.size());
    // Links the window back to its table entry. Messages sent during CreateWindowExW still find 0
    // in this slot, an id that lookup rejects.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(id));
    // Windows delivers a window's messages to the thread that created it.
    g_pump_thread = GetCurrentThreadId();
    return id;
}

int XMapWindow(Display*, Window w) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d || !d->hwnd) return 0;
    d->mapped = true;
    if (owned_by_this_thread(d->hwnd)) {
        ShowWindow(d->hwnd, SW_SHOW);
        UpdateWindow(d->hwnd);
    } else {
        ShowWindowAsync(d->hwnd, SW_SHOW);
    }
    // The screen may show none of what was drawn while the window was hidden, so the whole bitmap
    // is copied.
    note_drawn(*d);
    present(*d);
    return 1;
}

// Drawing still reaches the bitmap while hidden; only XFlush stops copying it.
int XUnmapWindow(Display*, Window w) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d || !d->hwnd) return 0;
    d->mapped = false;
    if (owned_by_this_thread(d->hwnd))
        ShowWindow(d->hwnd, SW_HIDE);
    else
        ShowWindowAsync(d->hwnd, SW_HIDE);
    return 1;
}

// The table entry and its bitmap stay, so other ids do not shift and drawing to w still finds
// pixels.
int XDestroyWindow(Display*, Window w) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d) return 0;
    HWND hwnd = d->hwnd;
    // Cleared before the window goes, as in XCloseDisplay, so calls that check hwnd no longer
    // reach it.
    d->hwnd = nullptr;
    d->mapped = false;
    if (hwnd) destroy_hwnd(hwnd);
    return 1;
}

int XMoveWindow(Display*, Window w, int x, int y) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (d && d->hwnd) SetWindowPos(d->hwnd, nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE | async_flag(d->hwnd));
    return 1;
}

int XResizeWindow(Display*, Window w, unsigned width, unsigned height) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d || !d->hwnd) return 0;
    // Uses the current style, so a window made frameless by apply_window_property gets exactly
    // width by height.
    RECT r = outer_rect(static_cast<int>(width), static_cast<int>(height), style_of(d->hwnd));
    SetWindowPos(d->hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOMOVE | async_flag(d->hwnd));
    // The bitmap follows at once, so the caller can draw at the new size even if the window itself
    // is resized later by its own thread.
    resize_dib(*d, static_cast<int>(width), static_cast<int>(height));
    return 1;
}

int XMoveResizeWindow(Display* display, Window w, int x, int y, unsigned width, unsigned height) {
    // Held across both calls, so no other thread's call comes between the move and the resize.
    Lock lock(mu());
    XMoveWindow(display, w, x, y);
    return XResizeWindow(display, w, width, height);
}

int XRaiseWindow(Display*, Window w) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d || !d->hwnd) return 1;
    SetWindowPos(d->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | async_flag(d->hwnd));
    if (owned_by_this_thread(d->hwnd))
        SetForegroundWindow(d->hwnd);
    else
        PostMessageW(d->hwnd, kMsgForeground, 0, 0);
    return 1;
}

int XStoreName(Display*, Window w, const char* name) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d || !d->hwnd) return 1;
    std::wstring title = widen(name);
    if (owned_by_this_thread(d->hwnd)) {
        SetWindowTextW(d->hwnd, title.c_str());
        return 1;
    }
    // title is gone when this function returns, so the owner thread gets its own heap copy,
    // terminator included.
    auto text = std::make_unique<wchar_t[]>(title.size() + 1);
    std::wmemcpy(text.get(), title.c_str(), title.size() + 1);
    // Ownership passes to run_deferred only if the post succeeds; otherwise text frees the copy
    // here.
    if (PostMessageW(d->hwnd, kMsgSetTitle, 0, reinterpret_cast<LPARAM>(text.get()))) text.release();
    return 1;
}

int XSelectInput(Display*, Window w, long event_mask) {
    Lock lock(mu());
    if (DrawableImpl* d = lookup(w)) d->event_mask = event_mask;
    return 1;
}

Status XSetWMProtocols(Display*, Window w, Atom* protocols, int count) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    // Only the first protocol in the list is remembered.
    if (d && protocols && count > 0) d->wm_protocol = protocols[0];
    return 1;
}

// The smallest client size, which WM_GETMINMAXINFO turns into the window's.
void XSetWMNormalHints(Display*, Window w, XSizeHints* hints) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    // Hints without PMinSize leave an earlier minimum in force.
    if (!d || !hints || !(hints->flags & PMinSize)) return;
    d->min_width = hints->min_width;
    d->min_height = hints->min_height;
}

namespace xw {

// _MOTIF_WM_HINTS, whose decorations word of 0 asks for a window without a
// frame (a popup window: the client area is all of it).
void apply_window_property(DrawableImpl* d, Atom property, int format, const unsigned char* data, int count) {
    if (!d || !d->hwnd || !data || format != 32 || count < 3) return;
    if (property != XInternAtom(g_display, "_MOTIF_WM_HINTS", False)) return;
    // Xlib passes format 32 data as an array of long, whatever the size of long. Word 0 holds the
    // flags, where bit 2 says that word 2, the decorations, is given.
    const long* words = reinterpret_cast<const long*>(data);
    const bool decorations_given = words[0] & 2;
    if (!decorations_given || words[2] != 0) return;
    // WS_VISIBLE is carried over, so a window already shown stays shown.
    SetWindowLongPtrW(d->hwnd, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | (style_of(d->hwnd) & WS_VISIBLE)));
    // SWP_FRAMECHANGED makes Windows apply the new style. Without a frame the outer size equals
    // the client size, so the bitmap's size is passed unchanged.
    SetWindowPos(d->hwnd, nullptr, 0, 0, d->width, d->height,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_FRAMECHANGED | async_flag(d->hwnd));
}

}  // namespace xw

Status XGetWindowAttributes(Display*, Window w, XWindowAttributes* attrs) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d || !attrs) return 0;
    *attrs = XWindowAttributes{};
    RECT r;
    // The position is the outer frame's on the screen; without a window it stays 0, 0.
    if (d->hwnd && GetWindowRect(d->hwnd, &r)) {
        attrs->x = r.left;
        attrs->y = r.top;
    }
    attrs->width = d->width;
    attrs->height = d->height;
    attrs->depth = static_cast<int>(d->depth);
    attrs->visual = g_display ? &g_display->visual : nullptr;
    attrs->root = 1;
    attrs->c_class = TrueColor;
    attrs->colormap = 1;
    attrs->map_state = d->mapped ? IsViewable : IsUnmapped;
    attrs->all_event_masks = d->event_mask;
    attrs->your_event_mask = d->event_mask;
    return 1;
}

// Reports the bitmap's size for windows and pixmaps alike. x and y are always 0; a window's
// position comes from XGetWindowAttributes.
Status XGetGeometry(Display*, Drawable drawable, Window* root, int* x, int* y, unsigned* width, unsigned* height,
                    unsigned* border_width, unsigned* depth) {
    Lock lock(mu());
    DrawableImpl* d = lookup(drawable);
    if (!d) return 0;
    if (root) *root = 1;
    if (x) *x = 0;
    if (y) *y = 0;
    if (width) *width = static_cast<unsigned>(d->width);
    if (height) *height = static_cast<unsigned>(d->height);
    if (border_width) *border_width = 0;
    if (depth) *depth = d->depth;
    return 1;
}

// The same name always gives the same atom. An unknown name gets the next number, or None if
// only_if_exists is set; a null name counts as an empty one.
Atom XInternAtom(Display*, const char* name, Bool only_if_exists) {
    Lock lock(mu());
    std::string key = name ? name : "";
    auto it = g_atoms.find(key);
    if (it != g_atoms.end()) return it->second;
    if (only_if_exists) return None;
    Atom a = g_next_atom++;
    g_atoms[key] = a;
    g_atom_names[a] = key;
    return a;
}

// Returns a copy that the caller frees with XFree, or null for an unknown atom.
char* XGetAtomName(Display*, Atom atom) {
    Lock lock(mu());
    auto it = g_atom_names.find(atom);
    if (it == g_atom_names.end()) return nullptr;
    char* copy = static_cast<char*>(std::malloc(it->second.size() + 1));
    if (copy) std::memcpy(copy, it->second.c_str(), it->second.size() + 1);
    return copy;
}
