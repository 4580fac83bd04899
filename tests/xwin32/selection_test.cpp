// Window properties, selections within the process, and CLIPBOARD on the Win32 clipboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xwin32/layer.h"

namespace {

// Each test gets a display connection of its own and works as one or more X clients at once: it
// calls the layer, then drains the queue and checks the events that came of the call.
class Selections : public ::testing::Test {
protected:
    Display* dpy = nullptr;
    Atom clipboard = 0, utf8 = 0, prop = 0;

    void SetUp() override {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        clipboard = XInternAtom(dpy, "CLIPBOARD", False);
        utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        prop = XInternAtom(dpy, "TEST_PROPERTY", False);
    }
    void TearDown() override { XCloseDisplay(dpy); }

    // The default mask asks for PropertyNotify; NoEventMask makes a window that must stay silent.
    // Selection events are not chosen by a mask in X, so these windows get them either way.
    Window window(long mask = PropertyChangeMask) {
        Window w = XCreateSimpleWindow(dpy, 1, 10, 10, 200, 100, 0, 0, 0);
        XSelectInput(dpy, w, mask);
        return w;
    }
    // Empties the whole queue but returns just the events of one type, so the others are lost: two
    // kinds of event from one step cannot be collected by two calls. No X event has type 0, which
    // makes drain(0) a plain flush.
    std::vector<XEvent> drain(int type) {
        std::vector<XEvent> out;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == type) out.push_back(e);
        }
        return out;
    }
    // The property's bytes, read from offset (in 4-byte units), deleting if asked.
    std::string read(Window w, long offset, long length, bool remove, unsigned long* after = nullptr,
                     Atom* type = nullptr) {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // AnyPropertyType keeps a type mismatch from hiding the data; the real type comes back in
        // actual, or None if the property does not exist.
        EXPECT_EQ(XGetWindowProperty(dpy, w, prop, offset, length, remove, AnyPropertyType, &actual, &format,
                                     &items, &left, &data),
                  Success);
        // The length comes from the item count, not from a terminator. Items are counted in the
        // property's own format, so format 32 is scaled to bytes; a long has 4 bytes on Windows.
        std::string s = data ? std::string(reinterpret_cast<char*>(data), items * (format == 32 ? 4 : 1)) : "";
        if (data) XFree(data);
        if (after) *after = left;
        if (type) *type = actual;
        return s;
    }
    static std::wstring system_clipboard() {
        std::wstring s;
        // The marker text makes a clipboard held by someone else show up as a failed comparison
        // instead of passing for an empty one.
        if (!OpenClipboard(nullptr)) return L"(busy)";
        // The handle belongs to the clipboard: it is locked and copied before CloseClipboard, and
        // must not be freed here.
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                s = p;
                GlobalUnlock(h);
            }
        }
        CloseClipboard();
        return s;
    }
};

TEST_F(Selections, PropertiesAreWrittenReadInPiecesAndDeleted) {
    Window w = window();
    Window quiet = window(NoEventMask);
    // Drops what creating the windows queued, so that the count of three below covers just the
    // changes made here.
    drain(PropertyNotify);
    const unsigned char abc[] = "abcdefgh";
    // Six bytes replaced and two appended give "abcdefgh", which is two 4-byte units.
    XChangeProperty(dpy, w, prop, XA_STRING, 8, PropModeReplace, abc, 6);
    XChangeProperty(dpy, w, prop, XA_STRING, 8, PropModeAppend, abc + 6, 2);
    unsigned long after = 0;
    EXPECT_EQ(read(w, 0, 1, false, &after), "abcd");
    EXPECT_EQ(after, 4u);
    // Offset 1 starts at byte 4 and reaches the end. X deletes on reading only when no bytes are
    // left after the piece, so asking for it on the first piece would have removed nothing.
    EXPECT_EQ(read(w, 1, 1, true, &after), "efgh") << "the last piece";
    EXPECT_EQ(after, 0u);
    // Starts at a value other than None, so the check below proves that the call wrote it.
    Atom type = 1;
    EXPECT_EQ(read(w, 0, 10, false, &after, &type), "") << "deleted with the last piece";
    EXPECT_EQ(type, static_cast<Atom>(None));
    std::vector<XEvent> seen = drain(PropertyNotify);
    // The two writes and the deletion each send one event; plain reads, and the read of the
    // missing property, send none.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].xproperty.state, PropertyNewValue);
    EXPECT_EQ(seen[1].xproperty.state, PropertyNewValue);
    EXPECT_EQ(seen[2].xproperty.state, PropertyDelete);
    EXPECT_EQ(seen[2].xproperty.atom, prop);
    // A window that did not ask for property changes is not told of them.
    XChangeProperty(dpy, quiet, prop, XA_STRING, 8, PropModeReplace, abc, 3);
    XDeleteProperty(dpy, quiet, prop);
    EXPECT_TRUE(drain(PropertyNotify).empty());
    // No window has the id 999. The null outputs are acceptable only because the error has to come
    // back before a result is stored.
    EXPECT_EQ(XGetWindowProperty(dpy, 999, prop, 0, 1, False, AnyPropertyType, &type, nullptr, nullptr, nullptr,
                                 nullptr),
              BadWindow);
}

TEST_F(Selections, PrimaryIsAskedOfItsOwnerInTheProcess) {
    Window owner = window(), other = window(), requestor = window();
    drain(0);
    // The times rise through the test, since X ignores a change of owner that is older than the
    // last one.
    XSetSelectionOwner(dpy, XA_PRIMARY, owner, 5);
    EXPECT_EQ(XGetSelectionOwner(dpy, XA_PRIMARY), owner);
    XConvertSelection(dpy, XA_PRIMARY, utf8, prop, requestor, 7);
    std::vector<XEvent> asked = drain(SelectionRequest);
    ASSERT_EQ(asked.size(), 1u);
    const XSelectionRequestEvent& r = asked[0].xselectionrequest;
    EXPECT_EQ(r.owner, owner);
    EXPECT_EQ(r.requestor, requestor);
    EXPECT_EQ(r.selection, static_cast<Atom>(XA_PRIMARY));
    EXPECT_EQ(r.target, utf8);
    EXPECT_EQ(r.property, prop);
    // The owner's answer reaches the requestor as an event of its own.
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = requestor;
    n.xselection.selection = XA_PRIMARY;
    n.xselection.target = utf8;
    n.xselection.property = prop;
    // With an empty mask X delivers a sent event to the client that created the window, whatever
    // that window selected.
    EXPECT_EQ(XSendEvent(dpy, requestor, False, NoEventMask, &n), 1);
    std::vector<XEvent> told = drain(SelectionNotify);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].xselection.requestor, requestor);
    // A new owner takes it; the old one hears of it.
    XSetSelectionOwner(dpy, XA_PRIMARY, other, 9);
    std::vector<XEvent> cleared = drain(SelectionClear);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].xselectionclear.window, owner);
    // With no owner the requestor is told there is nothing.
    XSetSelectionOwner(dpy, XA_PRIMARY, None, 10);
    // Discards the SelectionClear that giving up ownership may have queued for the last owner.
    drain(0);
    XConvertSelection(dpy, XA_PRIMARY, utf8, prop, requestor, 11);
    told = drain(SelectionNotify);
    ASSERT_EQ(told.size(), 1u);
    // A property of None is how X reports a refused conversion.
    EXPECT_EQ(told[0].xselection.property, static_cast<Atom>(None));
}

TEST_F(Selections, ClipboardGoesToTheSystemClipboardAndBack) {
    Window owner = window(), requestor = window();
    drain(0);
    // Taking CLIPBOARD is enough to cause a request, with no XConvertSelection from a client; the
    // owner is also named as requestor, and the property to fill is the one in the request.
    XSetSelectionOwner(dpy, clipboard, owner, 1);
    std::vector<XEvent> asked = drain(SelectionRequest);
    ASSERT_EQ(asked.size(), 1u) << "the layer asks the new owner for its text";
    const XSelectionRequestEvent r = asked[0].xselectionrequest;
    EXPECT_EQ(r.requestor, owner);
    EXPECT_EQ(r.target, utf8);
    const std::string text = "dossier-é/日本 Ωμέγα";
    // The data must be in place before the SelectionNotify below announces it. The size is in
    // bytes, and the text mixes characters of one, two and three UTF-8 bytes.
    XChangeProperty(dpy, r.requestor, r.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = clipboard;
    n.xselection.target = utf8;
    n.xselection.property = r.property;
    XSendEvent(dpy, r.requestor, False, NoEventMask, &n);
    EXPECT_TRUE(drain(SelectionNotify).empty()) << "the layer's own answer is nobody's event";
    EXPECT_EQ(system_clipboard(), L"dossier-\u00e9/\u65e5\u672c \u03a9\u03bc\u03ad\u03b3\u03b1");

    // Another program empties the clipboard and puts its own text there.
    HWND theirs = CreateWindowW(L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(OpenClipboard(theirs));
    EmptyClipboard();
    const wchar_t kTheirs[] = L"caf\u00e9 \u65e5";
    // sizeof counts the terminating zero, which CF_UNICODETEXT requires.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof kTheirs);
    memcpy(GlobalLock(mem), kTheirs, sizeof kTheirs);
    GlobalUnlock(mem);
    // Once this succeeds the system owns the memory, so there is no GlobalFree.
    SetClipboardData(CF_UNICODETEXT, mem);
    CloseClipboard();
    std::vector<XEvent> cleared = drain(SelectionClear);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].xselectionclear.window, owner);
    EXPECT_EQ(XGetSelectionOwner(dpy, clipboard), static_cast<Window>(None));

    // Converting it now reads the system clipboard, as UTF-8 or as Latin-1.
    const struct {
        Atom target;
        std::string want;
        Atom type;
    } cases[] = {{utf8, "café 日", utf8}, {XA_STRING, "caf\xe9 ?", XA_STRING}};
    for (const auto& c : cases) {
        XConvertSelection(dpy, clipboard, c.target, prop, requestor, 2);
        std::vector<XEvent> told;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == SelectionNotify) told.push_back(e);
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].xselection.property, prop);
        Atom type = 0;
        // Reading with deletion clears the property, so the second case cannot pass on the bytes
        // of the first.
        EXPECT_EQ(read(requestor, 0, 100, true, nullptr, &type), c.want);
        EXPECT_EQ(type, c.type);
    }
    DestroyWindow(theirs);
}

}  // namespace
