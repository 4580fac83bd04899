// Selections and window properties: PRIMARY within the process, CLIPBOARD on the Win32 clipboard.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xwin32/layer.h"

namespace xw {

namespace {

// One stored property value. The bytes are kept exactly as the client passed them, so a format 32
// value is a run of longs and may contain zero bytes.
struct Property {
    Atom type = None;
    int format = 8;
    std::string bytes;
};

struct Owner {
    Window window = 0;
    Time time = 0;
};

std::map<std::pair<Window, Atom>, Property> g_properties;
std::map<Atom, Owner> g_owners;
bool g_emptying = false;  // our own EmptyClipboard tells the old owner too: not a loss

Atom atom(const char* name) { return XInternAtom(g_display, name, False); }
Atom clipboard_atom() { return atom("CLIPBOARD"); }
// The property the layer asks a new CLIPBOARD owner to fill; its value goes to the system clipboard.
Atom bridge_atom() { return atom("XWIN32_CLIPBOARD_TEXT"); }

// Only a window that selected PropertyChangeMask hears of the change; for any other window, or a
// stale id, nothing is queued.
void queue_property(Window w, Atom property, int state) {
    DrawableImpl* d = lookup(w);
    if (!d || !(d->event_mask & PropertyChangeMask)) return;
    XEvent e{};
    e.xproperty.type = PropertyNotify;
    e.xproperty.window = w;
    e.xproperty.atom = property;
    e.xproperty.time = GetTickCount();
    e.xproperty.state = state;
    enqueue(e);
}

// Asks the owner to convert its selection. Nothing waits here: the owner answers later by filling
// the property and sending a SelectionNotify.
void queue_request(Window owner, Window requestor, Atom selection, Atom target, Atom property, Time time) {
    XEvent e{};
    e.xselectionrequest.type = SelectionRequest;
    e.xselectionrequest.owner = owner;
    e.xselectionrequest.requestor = requestor;
    e.xselectionrequest.selection = selection;
    e.xselectionrequest.target = target;
    e.xselectionrequest.property = property;
    e.xselectionrequest.time = time;
    enqueue(e);
}

// Ends a conversion from the requestor's point of view. A property of None means it was refused,
// otherwise the value can be read from that property.
void queue_notify(Window requestor, Atom selection, Atom target, Atom property, Time time) {
    XEvent e{};
    e.xselection.type = SelectionNotify;
    e.xselection.requestor = requestor;
    e.xselection.selection = selection;
    e.xselection.target = target;
    e.xselection.property = property;
    e.xselection.time = time;
    enqueue(e);
}

void queue_clear(Window w, Atom selection) {
    if (!lookup(w)) return;
    XEvent e{};
    e.xselectionclear.type = SelectionClear;
    e.xselectionclear.window = w;
    e.xselectionclear.selection = selection;
    e.xselectionclear.time = GetTickCount();
    enqueue(e);
}

std::wstring wide_of(const std::string& utf8) { return widen_n(utf8.data(), static_cast<int>(utf8.size())); }

std::string utf8_of(const wchar_t* text, size_t count) {
    if (!text || count == 0) return {};
    // The first call only measures. With an explicit count no terminator is included, so n is the
    // exact byte length: the single unit U+00E9 gives 2.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(count), out.data(), n, nullptr, nullptr);
    return out;
}

// Another program may hold the clipboard open for a moment (Wine's bridge to
// the X server does while it copies); Win32 programs wait briefly for it.
bool open_clipboard(HWND hwnd) {
    // Tries 50 times with 10 ms between, so a clipboard that stays busy costs the caller about
    // half a second before it gets false.
    for (int i = 0; i < 50; ++i) {
        if (OpenClipboard(hwnd)) return true;
        Sleep(10);
    }
    return false;
}

// The memory block is filled before the clipboard is opened, so a failure up to that point leaves
// the old clipboard contents in place.
bool put_on_clipboard(HWND hwnd, const std::wstring& text) {
    // SetClipboardData needs a movable block, and CF_UNICODETEXT ends with a zero unit: "ab" takes
    // 3 units, 6 bytes.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (!mem) return false;
    void* p = GlobalLock(mem);
    if (!p) {
        GlobalFree(mem);
        return false;
    }
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    if (!open_clipboard(hwnd)) {
        GlobalFree(mem);
        return false;
    }
    // EmptyClipboard sends WM_DESTROYCLIPBOARD before it returns, so the flag need only cover this
    // one call.
    g_emptying = true;
    EmptyClipboard();
    g_emptying = false;
    // Once this succeeds the system owns mem, so it is freed only when the call was refused.
    const bool ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    CloseClipboard();
    if (!ok) GlobalFree(mem);
    return ok;
}

// The clipboard's text as UTF-8; false when it holds none.
bool clipboard_text(std::string* out) {
    if (!open_clipboard(nullptr)) return false;
    bool ok = false;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            // The block can be larger than the text in it, so the text ends at the first zero
            // unit, or at the block's end if there is none.
            const size_t cap = GlobalSize(h) / sizeof(wchar_t);
            size_t n = 0;
            while (n < cap && p[n]) ++n;
            *out = utf8_of(p, n);
            // The handle stays the clipboard's property: it is unlocked but not freed, and the
            // text has been copied out before the clipboard closes.
            GlobalUnlock(h);
            ok = true;
        }
    }
    CloseClipboard();
    return ok;
}

std::string latin1_of(const std::string& utf8) {
    std::wstring w = wide_of(utf8);
    std::string out;
    // The first 256 Unicode values equal Latin-1, so U+00E9 becomes byte 0xE9, while U+20AC has no
    // place there and becomes a question mark.
    for (wchar_t c : w) out += c < 0x100 ? static_cast<char>(c) : '?';
    return out;
}

std::string utf8_from_latin1(const std::string& bytes) {
    std::wstring w;
    // The step through unsigned char stops sign extension: where char is signed, byte 0xE9 would
    // otherwise widen to 0xFFE9 instead of 0x00E9.
    for (char c : bytes) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return utf8_of(w.data(), w.size());
}

// The system clipboard's text converted for a requestor, as an owner would.
void convert_from_clipboard(Window requestor, Atom selection, Atom target, Atom property, Time time) {
    const Atom utf8 = atom("UTF8_STRING"), text = atom("TEXT"), mime = atom("text/plain;charset=utf-8");
    const Atom targets = atom("TARGETS");
    std::string value;
    const bool have = clipboard_text(&value);
    Property p;
    // Without text on the clipboard every target is refused, TARGETS included.
    if (!have || !lookup(requestor)) {
        property = None;
    } else if (target == utf8 || target == text || target == mime) {
        // A request for TEXT is answered with type UTF8_STRING, since the reply's type must name
        // the real encoding; the MIME target keeps its own name.
        p = Property{target == mime ? mime : utf8, 8, value};
    } else if (target == XA_STRING) {
        p = Property{XA_STRING, 8, latin1_of(value)};
    } else if (target == targets) {
        // Format 32 data is an array of long in Xlib, whatever the size of long. The five atoms
        // come back from XGetWindowProperty as nitems 5.
        const long list[] = {static_cast<long>(targets), static_cast<long>(utf8), static_cast<long>(mime),
                             static_cast<long>(text), static_cast<long>(XA_STRING)};
        p = Property{XA_ATOM, 32, std::string(reinterpret_cast<const char*>(list), sizeof list)};
    } else {
        property = None;
    }
    if (property != None) {
        // The value is stored before SelectionNotify is queued, so a requestor reacting to that
        // event finds it.
        g_properties[{requestor, property}] = p;
        queue_property(requestor, property, PropertyNewValue);
    }
    queue_notify(requestor, selection, target, property, time);
}

// Bytes per element in memory, not on the wire: format 32 counts as sizeof(long), matching the
// arrays clients pass and receive.
size_t unit_of(int format) { return format == 16 ? 2 : format == 32 ? sizeof(long) : 1; }

}  // namespace

// Drops the owner only while the window that lost the clipboard is still the recorded one, so a
// message for an earlier owner cannot remove a newer one. Afterwards XConvertSelection reads the
// system clipboard instead.
void clipboard_destroyed(Window id) {
    if (g_emptying) return;
    auto it = g_owners.find(clipboard_atom());
    if (it == g_owners.end() || it->second.window != id) return;
    g_owners.erase(it);
    queue_clear(id, clipboard_atom());
}

// XSetSelectionOwner names the owner as its own requestor, so the reply comes back to the owner's
// window; the bridge property tells it from a reply to the client's own request.
bool answers_own_request(Window w, const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.property == bridge_atom() && e.xselection.requestor == w;
}

void release_selections() {
    g_properties.clear();
    g_owners.clear();
}

}  // namespace xw

using namespace xw;

int XSetSelectionOwner(Display*, Atom selection, Window owner, Time time) {
    Lock lock(mu());
    if (!g_display) return 0;
    auto it = g_owners.find(selection);
    const Window previous = it == g_owners.end() ? 0 : it->second.window;
    // A window that claims a selection it already holds gets no SelectionClear.
    if (previous && previous != owner) queue_clear(previous, selection);
    // Owner None, or a window that no longer exists, gives the selection up. The system clipboard
    // keeps the text it has.
    if (!owner || !lookup(owner)) {
        g_owners.erase(selection);
        return 1;
    }
    // A time of 0 is CurrentTime, so the tick count is recorded in its place.
    g_owners[selection] = Owner{owner, time ? time : GetTickCount()};
    // The owner is asked for its text at once, so the system clipboard holds it
    // whatever the owner does later.
    if (selection == clipboard_atom())
        queue_request(owner, owner, selection, atom("UTF8_STRING"), bridge_atom(), time);
    return 1;
}

Window XGetSelectionOwner(Display*, Atom selection) {
    Lock lock(mu());
    auto it = g_owners.find(selection);
    // A record may name a window that is gone; that counts as no owner.
    if (it == g_owners.end() || !lookup(it->second.window)) return None;
    return it->second.window;
}

int XConvertSelection(Display*, Atom selection, Atom target, Atom property, Window requestor, Time time) {
    Lock lock(mu());
    if (!g_display) return 0;
    auto it = g_owners.find(selection);
    // A live owner in this process answers for itself. Failing that, CLIPBOARD is served from the
    // system clipboard, and other selections are refused at once. In each case the requestor
    // learns the result from SelectionNotify.
    if (it != g_owners.end() && lookup(it->second.window)) {
        queue_request(it->second.window, requestor, selection, target, property, time);
    } else if (selection == clipboard_atom()) {
        convert_from_clipboard(requestor, selection, target, property, time);
    } else {
        queue_notify(requestor, selection, target, None, time);
    }
    return 1;
}

int XChangeProperty(Display*, Window w, Atom property, Atom type, int format, int mode, const unsigned char* data,
                    int nelements) {
    Lock lock(mu());
    DrawableImpl* d = lookup(w);
    if (!d || (format != 8 && format != 16 && format != 32) || nelements < 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), data ? static_cast<size_t>(nelements) * unit_of(format) : 0);
    // The owner's answer to the bridge request goes to the system clipboard. It is not stored as a
    // property, and no PropertyNotify follows.
    if (property == bridge_atom()) {
        auto it = g_owners.find(clipboard_atom());
        // Ownership may have moved on before the answer arrived; a late one must not overwrite the
        // new owner's text.
        if (it == g_owners.end() || it->second.window != w || !d->hwnd) return 1;
        if (type == XA_STRING) bytes = utf8_from_latin1(bytes);
        put_on_clipboard(d->hwnd, wide_of(bytes));
        return 1;
    }
    apply_window_property(d, property, format, data, nelements);
    Property& p = g_properties[{w, property}];
    // A property that did not exist was just created with type None, so appending or prepending to
    // it normally ends here and simply sets the value.
    if (mode == PropModeReplace || p.type != type || p.format != format) {
        p = Property{type, format, bytes};
    } else if (mode == PropModeAppend) {
        p.bytes += bytes;
    } else {
        p.bytes = bytes + p.bytes;
    }
    queue_property(w, property, PropertyNewValue);
    return 1;
}

int XGetWindowProperty(Display*, Window w, Atom property, long long_offset, long long_length, Bool remove, Atom req_type,
                       Atom* actual_type, int* actual_format, unsigned long* nitems, unsigned long* bytes_after,
                       unsigned char** prop) {
    Lock lock(mu());
    // Outputs get defined values before the first return, so a caller that ignores the status
    // still reads None, zero and null.
    if (actual_type) *actual_type = None;
    if (actual_format) *actual_format = 0;
    if (nitems) *nitems = 0;
    if (bytes_after) *bytes_after = 0;
    if (prop) *prop = nullptr;
    if (!lookup(w)) return BadWindow;
    auto it = g_properties.find({w, property});
    if (it == g_properties.end()) return Success;
    const Property& p = it->second;
    if (actual_type) *actual_type = p.type;
    if (actual_format) *actual_format = p.format;
    // On a type mismatch the caller learns the real type, format and full size, but gets no data,
    // and the property is not removed.
    if (req_type != AnyPropertyType && req_type != p.type) {
        if (bytes_after) *bytes_after = p.bytes.size();
        return Success;
    }
    // Offset and length count 4-byte units whatever the format. For 10 bytes of format 8, offset 1
    // and length 1 give start 4, n 4 and left 2.
    const size_t start = static_cast<size_t>(long_offset < 0 ? 0 : long_offset) * 4;
    if (start > p.bytes.size()) return BadValue;
    const size_t want = static_cast<size_t>(long_length < 0 ? 0 : long_length) * 4;
    const size_t n = std::min(p.bytes.size() - start, want);
    const size_t left = p.bytes.size() - start - n;
    if (prop) {
        // The extra zero byte lets text be used as a C string; it is not counted in nitems. The
        // caller owns the buffer.
        auto* out = static_cast<unsigned char*>(std::malloc(n + 1));
        if (!out) return BadAlloc;
        std::memcpy(out, p.bytes.data() + start, n);
        out[n] = 0;
        *prop = out;
    }
    if (nitems) *nitems = n / unit_of(p.format);
    if (bytes_after) *bytes_after = left;
    // Removal happens only when the read reached the end, so a client reading in pieces loses
    // nothing. The erase invalidates p, so it comes after the last use of p.
    if (remove && left == 0) {
        g_properties.erase(it);
        queue_property(w, property, PropertyDelete);
    }
    return Success;
}

int XDeleteProperty(Display*, Window w, Atom property) {
    Lock lock(mu());
    // The erase returns how many entries went, so deleting an absent property raises no event.
    if (g_properties.erase({w, property})) queue_property(w, property, PropertyDelete);
    return 1;
}

// Properties live in the layer's memory: no request limit makes a text go in pieces.
long XMaxRequestSize(Display*) { return 1L << 24; }
