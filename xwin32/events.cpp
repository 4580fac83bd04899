// The message pump, translation of window messages into X events, and the event queue.
#include <cstdlib>

#include "xwin32/layer.h"

namespace xw {

namespace {

// Turns window messages into X events and hands them out oldest first. pump_messages drains the
// thread's messages, DispatchMessageW calls wnd_proc, and its handlers build an XEvent that
// enqueue numbers and appends to g_display->events. Readers such as XNextEvent pump first, then
// search that queue from the front. The serial enqueue returns is the key for a key event's text
// and keysym, so the event is queued before they are stored. mu() guards this state and must allow
// re-entry, since a pumping call holds it while wnd_proc takes it again.
unsigned long g_serial = 0;  // survives XCloseDisplay, like the key-text store

// The last key press already carried its text (from the layout): the WM_CHAR
// that TranslateMessage makes of it is the same text again.
bool g_press_had_text = false;
wchar_t g_high_surrogate = 0;  // the first half of a character WM_CHAR sends in two

// GetKeyState reports the keyboard as of the last message this thread took, so modifiers match the
// message being handled rather than the keys held right now.
bool key_down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
bool key_toggled(int vk) { return (GetKeyState(vk) & 1) != 0; }

// The cast to short keeps the sign: while the mouse is captured it can be left of or above the
// client area, and 0xfffb must read as -5, not 65531.
int low_x(LPARAM lp) { return static_cast<short>(LOWORD(lp)); }
int high_y(LPARAM lp) { return static_cast<short>(HIWORD(lp)); }

// Fills the fields that button and motion events hold at the same places in the XEvent union, so
// queue_motion can use it too. Root coordinates stay zero unless the caller sets them.
XEvent pointer_event(int type, Window id, int x, int y) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.window = id;
    e.xbutton.root = 1;
    e.xbutton.time = GetTickCount();
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.state = state_mask();
    e.xbutton.same_screen = True;
    return e;
}

void queue_button(HWND hwnd, int type, Window id, LPARAM lp, unsigned button) {
    XEvent e = pointer_event(type, id, low_x(lp), high_y(lp));
    POINT p{e.xbutton.x, e.xbutton.y};
    ClientToScreen(hwnd, &p);
    e.xbutton.x_root = p.x;
    e.xbutton.y_root = p.y;
    e.xbutton.button = button;
    enqueue(e);
}

void queue_motion(HWND hwnd, Window id, LPARAM lp) {
    XEvent e = pointer_event(MotionNotify, id, low_x(lp), high_y(lp));
    POINT p{e.xmotion.x, e.xmotion.y};
    ClientToScreen(hwnd, &p);
    e.xmotion.x_root = p.x;
    e.xmotion.y_root = p.y;
    e.xmotion.is_hint = 0;
    enqueue(e);
}

// One notch is a delta of 120, and X reports it as a click of button 4 (up) or 5 (down). A delta
// of 360 gives three clicks, -240 gives two of button 5, and a small step of 30 from a
// fine-grained wheel still gives one.
void queue_wheel(HWND hwnd, Window id, WPARAM wp, LPARAM lp) {
    int delta = static_cast<short>(HIWORD(wp));
    int a = std::abs(delta);
    int notches = a > 239 ? a / 120 : 1;
    unsigned button = delta > 0 ? 4 : 5;
    // Unlike the other mouse messages, WM_MOUSEWHEEL carries screen coordinates, so they are
    // converted the opposite way.
    POINT p{low_x(lp), high_y(lp)};
    ScreenToClient(hwnd, &p);
    for (int i = 0; i < notches; ++i) {
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e = pointer_event(type, id, p.x, p.y);
            e.xbutton.button = button;
            enqueue(e);
        }
    }
}

// Asks the thread's current keyboard layout what the key types, as UTF-8. Empty means no text: a
// key without a character, a dead key (negative result) or a failed call.
std::string typed_text(unsigned vk, LPARAM lp) {
    BYTE state[256];
    if (!GetKeyboardState(state)) return {};
    wchar_t units[8] = {};
    // Bits 16 to 23 of lp are the scan code. At most 7 units come back, which need at most 21
    // bytes in UTF-8, so the 31 offered below are enough.
    int n = ToUnicodeEx(vk, (lp >> 16) & 0xff, state, units, 7, 0, GetKeyboardLayout(0));
    if (n <= 0) return {};
    char utf8[32] = {};
    int len = WideCharToMultiByte(CP_UTF8, 0, units, n, utf8, 31, nullptr, nullptr);
    if (len <= 0) return {};
    utf8[len] = '\0';
    return std::string(utf8);
}

// The position is where the pointer is at the time of the call, because key messages carry none.
// The keycode is left zero for queue_key to fill in.
XEvent key_event(HWND hwnd, Window id, bool press) {
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.window = id;
    e.xkey.root = 1;
    e.xkey.time = GetTickCount();
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(hwnd, &p);
    e.xkey.x = p.x;
    e.xkey.y = p.y;
    e.xkey.state = state_mask();
    e.xkey.same_screen = True;
    return e;
}

// False when the key is outside the table (the message then gets default
// handling, and its character, if any, comes as WM_CHAR).
bool queue_key(HWND hwnd, Window id, bool press, WPARAM wp, LPARAM lp) {
    unsigned vk = static_cast<unsigned>(wp);
    // Bit 24 of lp marks an extended key, which is how the keypad's Enter is told from the main
    // one.
    KeySym sym = keysym_for(vk, key_down(VK_SHIFT), key_toggled(VK_CAPITAL), (lp >> 24) & 1);
    // Cleared before the table check, so a key outside the table does not inherit the flag and
    // lose its WM_CHAR.
    if (press) g_press_had_text = false;
    if (sym == NoSymbol) return false;
    XEvent e = key_event(hwnd, id, press);
    e.xkey.keycode = vk;
    unsigned long s = enqueue(e);
    if (press) {
        // Just the press carries text; a release gets a keysym alone. For the A key the text is
        // "a", the flag goes up, and the WM_CHAR that follows is dropped by queue_char.
        std::string text = typed_text(vk, lp);
        g_press_had_text = !text.empty();
        store_key_text(s, text);
    }
    store_keysym(s, sym);
    return true;
}

// A character no key of the table gave (another layout's letter, an input
// method's, a character sent by a tool): a key press with no keysym and the
// character as its text. code is UTF-32 (WM_UNICHAR) or a UTF-16 unit (WM_CHAR).
void queue_char(HWND hwnd, Window id, unsigned code, bool utf16) {
    if (utf16 && g_press_had_text) {
        // The flag swallows a single unit, so a later character that comes without a key press
        // still gets through.
        g_press_had_text = false;
        return;
    }
    wchar_t units[2];
    int n = 0;
    // A high surrogate is no character yet: it waits here until the next WM_CHAR brings the low
    // half.
    if (utf16 && code >= 0xd800 && code <= 0xdbff) {
        g_high_surrogate = static_cast<wchar_t>(code);
        return;
    }
    if (utf16 && code >= 0xdc00 && code <= 0xdfff) {
        // A low half with no stored high half cannot form a character and is dropped.
        if (!g_high_surrogate) return;
        units[n++] = g_high_surrogate;
        units[n++] = static_cast<wchar_t>(code);
    } else if (code >= 0x10000 && code <= 0x10ffff) {
        // Splits a code above 0xffff into two UTF-16 units. For 0x1f600 the rest is 0xf600: its
        // upper bits give 0xd83d, its lower ten bits 0xde00.
        units[n++] = static_cast<wchar_t>(0xd800 + ((code - 0x10000) >> 10));
        units[n++] = static_cast<wchar_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else if (code < 0x10000) {
        units[n++] = static_cast<wchar_t>(code);
    }
    // Whatever arrived, a waiting high half is now used up or stale, and must not pair with a
    // later low half.
    g_high_surrogate = 0;
    // n is still zero for codes beyond 0x10ffff, and those are dropped too.
    if (n == 0 || units[0] < 0x20 || units[0] == 0x7f) return;  // control keys come as keys
    char utf8[16] = {};
    int len = WideCharToMultiByte(CP_UTF8, 0, units, n, utf8, sizeof utf8 - 1, nullptr, nullptr);
    if (len <= 0) return;
    XEvent e = key_event(hwnd, id, true);
    unsigned long s = enqueue(e);
    store_key_text(s, std::string(utf8, static_cast<size_t>(len)));
    store_keysym(s, NoSymbol);
}

// Handling WM_CLOSE this way leaves the window standing: the program gets a ClientMessage and
// decides for itself. A protocol of zero falls back to WM_DELETE_WINDOW.
void queue_close(Window id, Atom protocol) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(protocol ? protocol : XInternAtom(g_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = static_cast<long>(GetTickCount());
    enqueue(e);
}

void paint(HWND hwnd, Window id, DrawableImpl* d) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even without a drawable, because they mark the area as painted;
    // otherwise Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(hwnd, &ps);
    // The window's picture is kept in the drawable's own bitmap. Copying all of it is enough, as
    // BeginPaint clips the output to the damaged area.
    if (d && d->hdc && dc) BitBlt(dc, 0, 0, d->width, d->height, d->hdc, 0, 0, SRCCOPY);
    EndPaint(hwnd, &ps);
    if (!d || !(d->event_mask & ExposureMask)) return;
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.window = id;
    e.xexpose.x = ps.rcPaint.left;
    e.xexpose.y = ps.rcPaint.top;
    e.xexpose.width = ps.rcPaint.right > ps.rcPaint.left ? ps.rcPaint.right - ps.rcPaint.left : 0;
    e.xexpose.height = ps.rcPaint.bottom > ps.rcPaint.top ? ps.rcPaint.bottom - ps.rcPaint.top : 0;
    enqueue(e);
}

void resized(Window id, DrawableImpl* d, LPARAM lp) {
    int w = LOWORD(lp), h = HIWORD(lp);
    // A minimised window reports size zero; ignoring that keeps the bitmap and its contents. An
    // unchanged size brings no event either.
    if (!d || w == 0 || h == 0 || (w == d->width && h == d->height)) return;
    // The bitmap follows the window whether or not the program selected StructureNotifyMask, which
    // decides about the event alone.
    resize_dib(*d, w, h);
    if (!(d->event_mask & StructureNotifyMask)) return;
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = id;
    e.xconfigure.window = id;
    e.xconfigure.width = w;
    e.xconfigure.height = h;
    enqueue(e);
}

// XDestroyWindow and XCloseDisplay forget the handle first; any other end of
// the window (another program, the system) is told as X tells it.
void destroyed(HWND hwnd, Window id, DrawableImpl* d) {
    // A handle that no longer matches means the layer itself gave up the window, so no
    // DestroyNotify is queued.
    if (!d || d->hwnd != hwnd) return;
    d->hwnd = nullptr;
    d->mapped = false;
    if (!(d->event_mask & StructureNotifyMask)) return;
    XEvent e{};
    e.xdestroywindow.type = DestroyNotify;
    e.xdestroywindow.event = id;
    e.xdestroywindow.window = id;
    enqueue(e);
}

// Types without a mask, such as ClientMessage, give 0. XCheckMaskEvent therefore passes over them
// and they stay queued.
long mask_of_type(int type) {
    switch (type) {
    case KeyPress:
        return KeyPressMask;
    case KeyRelease:
        return KeyReleaseMask;
    case ButtonPress:
        return ButtonPressMask;
    case ButtonRelease:
        return ButtonReleaseMask;
    case MotionNotify:
        return PointerMotionMask;
    case Expose:
        return ExposureMask;
    case ConfigureNotify:
        return StructureNotifyMask;
    default:
        return 0;
    }
}

// Removes (or copies) the oldest queued event that matches; false when none does.
template <typename Match>
bool take_event(XEvent* out, bool remove, Match match) {
    if (!g_display) return false;
    auto& q = g_display->events;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (!match(*it)) continue;
        // Copied before the erase, which invalidates the iterator. With a null out the event is
        // still removed if asked.
        if (out) *out = *it;
        if (remove) q.erase(it);
        return true;
    }
    return false;
}

// Sleeps until an event is there. A wake-up need not bring one (WM_NULL, or a paint nobody
// selected), so each round pumps and looks again.
void wait_event(XEvent* event, bool remove) {
    for (;;) {
        {
            // This scope ends before WaitMessage. Sleeping with the lock held would block
            // XSendEvent on other threads, the very call that might supply the event.
            Lock lock(mu());
            pump_messages();
            if (take_event(event, remove, [](const XEvent&) { return true; })) return;
        }
        WaitMessage();
    }
}

}  // namespace

unsigned state_mask() {
    unsigned s = 0;
    if (key_down(VK_SHIFT)) s |= ShiftMask;
    if (key_toggled(VK_CAPITAL)) s |= LockMask;
    if (key_down(VK_CONTROL)) s |= ControlMask;
    if (key_down(VK_MENU)) s |= Mod1Mask;
    if (key_down(VK_LBUTTON)) s |= Button1Mask;
    if (key_down(VK_MBUTTON)) s |= Button2Mask;
    if (key_down(VK_RBUTTON)) s |= Button3Mask;
    return s;
}

unsigned long enqueue(XEvent event) {
    // The count also rises with no display, where the event is dropped, so callers get a fresh key
    // for their stores either way. The first serial is 1.
    event.xany.serial = ++g_serial;
    event.xany.send_event = False;
    event.xany.display = g_display;
    if (!g_display) return g_serial;
    g_display->events.push_back(event);
    // The pumping thread may be asleep in WaitMessage: give it a message to wake on.
    if (g_pump_thread && g_pump_thread != GetCurrentThreadId()) PostThreadMessageW(g_pump_thread, WM_NULL, 0, 0);
    return g_serial;
}

// The null window filter also fetches messages posted to the thread itself, including the WM_NULL
// that enqueue uses for waking. The caller holds the lock.
void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT belongs to no window. It becomes a close request with window 0, so the program
        // can end through its usual path.
        if (msg.message == WM_QUIT) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(g_display, "WM_DELETE_WINDOW", False));
            enqueue(e);
        } else if (msg.hwnd && msg.message >= kMsgSetTitle && msg.message <= kMsgForeground) {
            run_deferred(msg);
        } else {
            // The WM_CHAR this posts is fetched on a later pass, after the key press has been
            // dispatched and g_press_had_text set.
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

LRESULT CALLBACK wnd_proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    // Windows may also call in while the thread waits in WaitMessage, without the lock.
    Lock lock(mu());
    // The user data holds the X id and reads zero until it has been set, so messages sent during
    // window creation may find no drawable; the handlers test d for null.
    Window id = static_cast<Window>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    DrawableImpl* d = lookup(id);
    switch (message) {
    case WM_DESTROY:
        destroyed(hwnd, id, d);
        return 0;
    case WM_SIZE:
        resized(id, d, lp);
        return 0;
    case WM_GETMINMAXINFO:
        if (d && (d->min_width > 0 || d->min_height > 0)) {
            RECT r{0, 0, d->min_width, d->min_height};
            // The minimum is for the client area, but Windows wants the outer size. With borders
            // of 8 pixels a width of 200 becomes -8 to 208, hence 216.
            AdjustWindowRect(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE);
            MINMAXINFO* m = reinterpret_cast<MINMAXINFO*>(lp);
            m->ptMinTrackSize.x = r.right - r.left;
            m->ptMinTrackSize.y = r.bottom - r.top;
            return 0;
        }
        break;
    case WM_PAINT:
        paint(hwnd, id, d);
        return 0;
    case WM_CLOSE:
        queue_close(id, d ? d->wm_protocol : 0);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // A key the table knows never reaches DefWindowProcW, not even with Alt held, so Alt+F4
        // arrives as key events instead of closing the window.
        if (queue_key(hwnd, id, true, wp, lp)) return 0;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (queue_key(hwnd, id, false, wp, lp)) return 0;
        break;
    case WM_CHAR:
        queue_char(hwnd, id, static_cast<unsigned>(wp), true);
        return 0;
    case WM_UNICHAR:
        // UNICODE_NOCHAR asks whether the window takes WM_UNICHAR: it does.
        if (wp == UNICODE_NOCHAR) return TRUE;
        queue_char(hwnd, id, static_cast<unsigned>(wp), false);
        return 0;
    case WM_MOUSEMOVE:
        queue_motion(hwnd, id, lp);
        return 0;
    // The class asks for double clicks, which Windows then sends in place of the
    // second press; X has no such event, so each is the press it stands for.
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
        // Capture keeps motion and the release coming to this window when the pointer is dragged
        // outside it.
        SetCapture(hwnd);
        queue_button(hwnd, ButtonPress, id, lp,
                     message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK   ? 1
                     : message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK ? 2
                                                                                : 3);
        return 0;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
        // wp lists the buttons still down, so capture lasts until the last one is up.
        if (!(wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) ReleaseCapture();
        queue_button(hwnd, ButtonRelease, id, lp, message == WM_LBUTTONUP ? 1 : message == WM_MBUTTONUP ? 2 : 3);
        return 0;
    case WM_MOUSEWHEEL:
        queue_wheel(hwnd, id, wp, lp);
        return 0;
    case WM_DESTROYCLIPBOARD:
        clipboard_destroyed(id);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wp, lp);
}

}  // namespace xw

using namespace xw;

int XNextEvent(Display*, XEvent* event) {
    wait_event(event, true);
    return 0;
}

// Waits like XNextEvent but leaves the event at the front, so the next read returns it again.
int XPeekEvent(Display*, XEvent* event) {
    wait_event(event, false);
    return 0;
}

// Any thread: the queue is the display's, and enqueue wakes the pumping thread.
Status XSendEvent(Display*, Window w, Bool, long, XEvent* event) {
    if (!event) return 0;
    Lock lock(mu());
    // When this returns true the event counts as delivered and nothing is queued.
    if (answers_own_request(w, *event)) return 1;
    // Works on a copy: the window is replaced here, and the serial and display in enqueue, without
    // touching the caller's event.
    XEvent e = *event;
    e.xany.window = w;
    enqueue(e);
    return 1;
}

// Counts what is queued after one pump and does not wait for more.
int XPending(Display*) {
    Lock lock(mu());
    pump_messages();
    return g_display ? static_cast<int>(g_display->events.size()) : 0;
}

Bool XCheckTypedEvent(Display*, int type, XEvent* event) {
    Lock lock(mu());
    pump_messages();
    // Takes the oldest event of the type; the others keep their order.
    return take_event(event, true, [type](const XEvent& e) { return e.type == type; }) ? True : False;
}

Bool XCheckMaskEvent(Display*, long mask, XEvent* event) {
    Lock lock(mu());
    pump_messages();
    return take_event(event, true, [mask](const XEvent& e) { return (mask_of_type(e.type) & mask) != 0; }) ? True
                                                                                                             : False;
}
