/*
 * Serves text held in CLIPBOARD or PRIMARY to other X clients and fetches text from whichever
 * client owns them. No call waits for another client: clipboard_set and clipboard_request record
 * their state in file-level globals, and clipboard_handle_event moves it on as events arrive. A
 * text too large for one request travels in pieces, each written when the receiver's deletion of
 * the previous one comes back as a PropertyNotify. The globals have no lock, so calls must come
 * from one thread.
 */
#include "toolkit/clipboard.h"

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

#include "toolkit/utf8.h"

namespace xf {

namespace {

// Atom numbers belong to one server, so dpy records the connection they were interned on; null
// means none yet.
struct Atoms {
    Display* dpy = nullptr;
    Atom clipboard = 0, targets = 0, timestamp = 0, utf8 = 0, text = 0, mime_utf8 = 0, incr = 0, paste = 0;
};

// owner is 0 while nothing is held. time is kept because a TIMESTAMP request asks when the
// selection was taken.
struct Held {
    Window owner = 0;
    std::string text;
    Time time = CurrentTime;
};

// A text sent piece by piece to a requestor that deletes each piece (INCR).
struct Outgoing {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::string data;
    // Bytes of data already written; once it equals data.size(), only the closing empty piece is
    // left to send.
    size_t sent = 0;
    bool foreign = true;  // another client's window: our event mask on it is ours to drop
};

// One paste under way. target is the type last asked for, UTF8_STRING first and then perhaps
// STRING. Once incremental is set, the data comes with PropertyNotify events and no longer with
// SelectionNotify.
struct Incoming {
    bool active = false;
    Window window = 0;
    Atom target = 0;
    Time time = CurrentTime;
    bool incremental = false;
    std::string data;
    PasteHandler handler;
};

constexpr size_t kMaxOutgoing = 8;  // requestors that stopped reading are dropped oldest first
constexpr size_t kRecentWindows = 16;

Atoms g_atoms;
// Index 0 is CLIPBOARD and 1 is PRIMARY, here and in g_in; index_of and index_of_atom must agree
// on that.
Held g_held[2];
Incoming g_in[2];
std::deque<Outgoing> g_out;
std::set<Window> g_own_windows;     // windows whose PropertyChangeMask we added
std::deque<Window> g_recent;        // requestors written to lately; their errors are ours
XErrorHandler g_next_handler = nullptr;
bool g_handler_installed = false;

// Interning costs a round trip per name, so it is done once and repeated only when dpy changes.
const Atoms& atoms(Display* dpy) {
    if (g_atoms.dpy == dpy) return g_atoms;
    g_atoms.dpy = dpy;
    g_atoms.clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    g_atoms.targets = XInternAtom(dpy, "TARGETS", False);
    g_atoms.timestamp = XInternAtom(dpy, "TIMESTAMP", False);
    g_atoms.utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    g_atoms.text = XInternAtom(dpy, "TEXT", False);
    g_atoms.mime_utf8 = XInternAtom(dpy, "text/plain;charset=utf-8", False);
    g_atoms.incr = XInternAtom(dpy, "INCR", False);
    g_atoms.paste = XInternAtom(dpy, "XF_SELECTION", False);
    return g_atoms;
}

int index_of(Selection which) { return which == Selection::clipboard ? 0 : 1; }

Atom atom_of(Display* dpy, Selection which) {
    return which == Selection::clipboard ? atoms(dpy).clipboard : XA_PRIMARY;
}

// -1 for a selection this module does not speak.
int index_of_atom(Display* dpy, Atom selection) {
    if (selection == atoms(dpy).clipboard) return 0;
    if (selection == XA_PRIMARY) return 1;
    return -1;
}

// A requestor may vanish mid-transfer (xclip killed, a paste given up): the
// errors of requests made for it are ours, never the program's end.
int on_error(Display* dpy, XErrorEvent* e) {
    // Matches on the window id the error names. Its transfers are dropped with it, since no
    // further deletion can be expected from that window. Only memory is touched here, because Xlib
    // forbids an error handler to send requests.
    if (std::find(g_recent.begin(), g_recent.end(), e->resourceid) != g_recent.end()) {
        g_out.erase(std::remove_if(g_out.begin(), g_out.end(),
                                   [&](const Outgoing& o) { return o.requestor == e->resourceid; }),
                    g_out.end());
        return 0;
    }
    return g_next_handler ? g_next_handler(dpy, e) : 0;
}

// Must run before the first request that names w, or an error from that request would reach the
// previous handler. The handler is installed once and remembers the one it replaced; the list
// keeps 16 windows, so a seventeenth pushes out the oldest.
void note_requestor(Window w) {
    if (!g_handler_installed) {
        g_next_handler = XSetErrorHandler(on_error);
        g_handler_installed = true;
    }
    if (std::find(g_recent.begin(), g_recent.end(), w) != g_recent.end()) return;
    g_recent.push_back(w);
    if (g_recent.size() > kRecentWindows) g_recent.pop_front();
}

// Bytes of one property write: well under the server's request limit.
size_t chunk_size(Display* dpy) {
    // The server's limit is counted in 4-byte units: 65535 units are 262140 bytes, which leaves
    // 261116 for data after 1024 are set aside for the request itself. The result is at least
    // 1024.
    const long units = XMaxRequestSize(dpy);
    const size_t bytes = units > 0 ? static_cast<size_t>(units) * 4 : 16384;
    return std::max<size_t>(bytes > 1024 ? bytes - 1024 : bytes, 1024);
}

void put_bytes(Display* dpy, Window w, Atom property, Atom type, const char* data, size_t n) {
    XChangeProperty(dpy, w, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), static_cast<int>(n));
}

// Writes the text at once if it fits in one chunk. Otherwise it writes an INCR property holding
// the total size and queues the text, and send_next_piece does the rest.
void send_text(Display* dpy, Window requestor, Atom property, Atom type, std::string data) {
    note_requestor(requestor);
    const size_t chunk = chunk_size(dpy);
    if (data.size() <= chunk) {
        put_bytes(dpy, requestor, property, type, data.data(), data.size());
        return;
    }
    const bool foreign = !g_own_windows.count(requestor);
    // Our own windows already report property changes (clipboard_request added the mask).
    if (foreign) XSelectInput(dpy, requestor, PropertyChangeMask);
    long size = static_cast<long>(data.size());
    // The event mask is selected before this write, so the deletion that asks for the first piece
    // cannot be missed. Format 32 data is passed as C longs, even where a long has 64 bits.
    XChangeProperty(dpy, requestor, property, atoms(dpy).incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    // A repeated request for the same window and property starts over; two entries would both
    // match the same deletions.
    g_out.erase(std::remove_if(g_out.begin(), g_out.end(),
                               [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; }),
                g_out.end());
    if (g_out.size() >= kMaxOutgoing) {
        if (g_out.front().foreign) XSelectInput(dpy, g_out.front().requestor, NoEventMask);
        g_out.pop_front();
    }
    g_out.push_back(Outgoing{requestor, property, type, std::move(data), 0, foreign});
}

// Writes the answer into the requestor's property first and only then sends SelectionNotify, since
// the requestor reads the property as soon as it is told. A property of None in that event means
// refusal: the selection is not held by the window asked, or the target is not one of those listed
// below.
void answer_request(Display* dpy, const XSelectionRequestEvent& r) {
    const Atoms& a = atoms(dpy);
    const int i = index_of_atom(dpy, r.selection);
    // Obsolete clients name no property: the target's name stands in for it.
    Atom property = r.property == None ? r.target : r.property;
    const bool held = i >= 0 && g_held[i].owner == r.owner && g_held[i].owner != 0;
    if (!held) {
        property = None;
    } else if (r.target == a.targets) {
        note_requestor(r.requestor);
        const long list[] = {static_cast<long>(a.targets), static_cast<long>(a.timestamp),
                             static_cast<long>(a.utf8), static_cast<long>(a.mime_utf8),
                             static_cast<long>(a.text), static_cast<long>(XA_STRING)};
        XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 6);
    } else if (r.target == a.timestamp) {
        note_requestor(r.requestor);
        long t = static_cast<long>(g_held[i].time);
        XChangeProperty(dpy, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
    } else if (r.target == a.utf8 || r.target == a.mime_utf8 || r.target == a.text) {
        send_text(dpy, r.requestor, property, r.target == a.mime_utf8 ? a.mime_utf8 : a.utf8, g_held[i].text);
    } else if (r.target == XA_STRING) {
        send_text(dpy, r.requestor, property, XA_STRING, utf8_to_latin1(g_held[i].text));
    } else {
        property = None;
    }
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.display = dpy;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = r.selection;
    n.xselection.target = r.target;
    n.xselection.property = property;
    n.xselection.time = r.time;
    // With an empty event mask the server delivers the event to the client that created the
    // requestor window.
    XSendEvent(dpy, r.requestor, False, NoEventMask, &n);
    XFlush(dpy);
}

// Called for each deleted property; one that belongs to no transfer is ignored. With chunks of
// 261116, a text of 600000 bytes goes out as 261116, 261116, 77768 and then 0 bytes.
void send_next_piece(Display* dpy, const XPropertyEvent& p) {
    auto it = std::find_if(g_out.begin(), g_out.end(),
                           [&](const Outgoing& o) { return o.requestor == p.window && o.property == p.atom; });
    if (it == g_out.end()) return;
    const size_t n = std::min(chunk_size(dpy), it->data.size() - it->sent);
    put_bytes(dpy, it->requestor, it->property, it->type, it->data.data() + it->sent, n);
    it->sent += n;
    // The empty piece ends the transfer.
    if (n == 0) {
        if (it->foreign) XSelectInput(dpy, it->requestor, NoEventMask);
        g_out.erase(it);
    }
    XFlush(dpy);
}

// The whole property, deleted as it is read; false when it is not there.
bool take_property(Display* dpy, Window w, Atom property, Atom* type, std::string* bytes) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Asking for zero units only learns the type and, in after, the size in bytes. The second read
    // then takes everything, so the server deletes the property with it; a partial read would
    // leave it in place.
    if (XGetWindowProperty(dpy, w, property, 0, 0, False, AnyPropertyType, &actual, &format, &items, &after,
                           &data) != Success)
        return false;
    if (data) XFree(data);
    data = nullptr;
    if (actual == None) return false;
    // Lengths are in 4-byte units, rounded up: 5 bytes need 2 units.
    const long length = static_cast<long>((after + 3) / 4);
    if (XGetWindowProperty(dpy, w, property, 0, length, True, AnyPropertyType, &actual, &format, &items, &after,
                           &data) != Success)
        return false;
    *type = actual;
    bytes->clear();
    if (data && format == 8) bytes->assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return true;
}

// The paste is closed and its handler moved out before the call, so a handler that starts a new
// request on the same selection does not have it wiped afterwards. Returns true for the caller to
// pass on as "a paste finished".
bool finish(Incoming& in, std::string text) {
    in.active = false;
    PasteHandler handler = std::move(in.handler);
    in.handler = nullptr;
    in.data.clear();
    if (handler) handler(text);
    return true;
}

std::string as_utf8(Atom type, std::string bytes) {
    return type == XA_STRING ? latin1_to_utf8(bytes) : bytes;
}

bool on_notify(Display* dpy, const XSelectionEvent& s) {
    const int i = index_of_atom(dpy, s.selection);
    if (i < 0) return false;
    Incoming& in = g_in[i];
    // Answers to a replaced request may still arrive; they are dropped when window or target
    // differ from the current one.
    if (!in.active || in.window != s.requestor || in.target != s.target || in.incremental) return false;
    const Atoms& a = atoms(dpy);
    if (s.property == None) {
        // An owner that has no UTF-8 may still have Latin-1.
        if (in.target == a.utf8) {
            // target changes before the new request goes out, so its answer passes the check
            // above. A second refusal then finds target no longer UTF8_STRING and ends the paste
            // with an empty text.
            in.target = XA_STRING;
            XConvertSelection(dpy, s.selection, XA_STRING, a.paste, in.window, in.time);
            XFlush(dpy);
            return false;
        }
        return finish(in, "");
    }
    if (s.property != a.paste) return false;
    Atom type = None;
    std::string bytes;
    if (!take_property(dpy, in.window, a.paste, &type, &bytes)) return finish(in, "");
    if (type == a.incr) {
        // Deleting the INCR property (done by the read) asks for the first piece.
        in.incremental = true;
        in.data.clear();
        XFlush(dpy);
        return false;
    }
    return finish(in, as_utf8(type, std::move(bytes)));
}

bool on_property(Display* dpy, const XPropertyEvent& p) {
    // Deletions drive what is being sent, new values drive what is being received.
    if (p.state == PropertyDelete) {
        send_next_piece(dpy, p);
        return false;
    }
    const Atoms& a = atoms(dpy);
    if (p.atom != a.paste) return false;
    for (Incoming& in : g_in) {
        if (!in.active || !in.incremental || in.window != p.window) continue;
        Atom type = None;
        std::string bytes;
        if (!take_property(dpy, in.window, a.paste, &type, &bytes)) return false;
        XFlush(dpy);
        // An empty piece marks the end, and its type decides whether the collected bytes are
        // converted from Latin-1. Conversion waits until all pieces are joined.
        if (bytes.empty()) return finish(in, as_utf8(type, std::move(in.data)));
        in.data += bytes;
        return false;
    }
    return false;
}

}  // namespace

bool clipboard_set(Display* dpy, Window window, const std::string& utf8, Selection which, Time time) {
    if (!dpy || !window) return false;
    const Atom selection = atom_of(dpy, which);
    XSetSelectionOwner(dpy, selection, window, time);
    // XSetSelectionOwner reports nothing, and the server ignores it when time is older than the
    // last change of owner, so the owner is read back. The text is recorded only after that.
    if (XGetSelectionOwner(dpy, selection) != window) return false;
    Held& h = g_held[index_of(which)];
    h.owner = window;
    h.text = utf8;
    h.time = time;
    XFlush(dpy);
    return true;
}

const std::string& clipboard_held(Selection which) { return g_held[index_of(which)].text; }

void clipboard_request(Display* dpy, Window window, Selection which, PasteHandler on_text, Time time) {
    if (!dpy || !window) {
        if (on_text) on_text("");
        return;
    }
    const Atoms& a = atoms(dpy);
    if (!g_own_windows.count(window)) {
        XWindowAttributes attrs{};
        // XSelectInput replaces this client's whole mask on the window, so the bits already set
        // are read and kept.
        if (XGetWindowAttributes(dpy, window, &attrs))
            XSelectInput(dpy, window, attrs.your_event_mask | PropertyChangeMask);
        g_own_windows.insert(window);
    }
    // The handler of a request still under way is discarded here without being called.
    Incoming& in = g_in[index_of(which)];
    in = Incoming{};
    in.active = true;
    in.window = window;
    in.target = a.utf8;
    in.time = time;
    in.handler = std::move(on_text);
    // Removes a value left by an earlier paste, which could otherwise be read as the answer to
    // this one.
    XDeleteProperty(dpy, window, a.paste);
    XConvertSelection(dpy, atom_of(dpy, which), a.utf8, a.paste, window, time);
    XFlush(dpy);
}

bool clipboard_handle_event(Display* dpy, const XEvent& e) {
    if (!dpy) return false;
    switch (e.type) {
    case SelectionRequest:
        answer_request(dpy, e.xselectionrequest);
        return false;
    case SelectionClear: {
        const int i = index_of_atom(dpy, e.xselectionclear.selection);
        // Only a clear that names the recorded owner empties the record; one for another window
        // leaves it alone.
        if (i >= 0 && g_held[i].owner == e.xselectionclear.window) g_held[i] = Held{};
        return false;
    }
    case SelectionNotify:
        return on_notify(dpy, e.xselection);
    case PropertyNotify:
        return on_property(dpy, e.xproperty);
    default:
        return false;
    }
}

// Pending paste handlers are dropped uncalled. The error handler stays installed and its flag
// stays set, so a later request does not chain on_error to itself. Clearing the atoms makes the
// next display intern its own, even if it gets the same address.
void clipboard_reset() {
    for (Held& h : g_held) h = Held{};
    for (Incoming& in : g_in) in = Incoming{};
    g_out.clear();
    g_own_windows.clear();
    g_recent.clear();
    g_atoms = Atoms{};
}

}  // namespace xf
