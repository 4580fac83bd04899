#include "toolkit/key_text.h"

#include <vector>

#include "toolkit/utf8.h"

namespace xf {

namespace {

struct InputMethod {
    Display* dpy = nullptr;
    XIM im = nullptr;
    XIC ic = nullptr;
    Window window = 0;
    bool tried = false;
};

InputMethod g_im;

// Opened once per display and window; a display with no input method at all
// (no server, no locale support) leaves ic null and keysyms give the text.
XIC context_for(Display* dpy, Window w) {
    if (g_im.dpy != dpy) g_im = InputMethod{dpy};
    if (g_im.ic && g_im.window == w) return g_im.ic;
    if (g_im.tried && !g_im.im) return nullptr;
    g_im.tried = true;
    if (!g_im.im) {
        XSetLocaleModifiers("");
        g_im.im = XOpenIM(dpy, nullptr, nullptr, nullptr);
        if (!g_im.im) {
            // The XMODIFIERS server may not run; the built-in one still composes.
            XSetLocaleModifiers("@im=none");
            g_im.im = XOpenIM(dpy, nullptr, nullptr, nullptr);
        }
        if (!g_im.im) return nullptr;
    }
    if (g_im.ic) XDestroyIC(g_im.ic);
    g_im.ic = XCreateIC(g_im.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w,
                        XNFocusWindow, w, nullptr);
    g_im.window = w;
    if (g_im.ic) XSetICFocus(g_im.ic);
    return g_im.ic;
}

// Latin-1 keysyms are their code points; Unicode keysyms carry theirs.
std::string text_of_keysym(KeySym sym) {
    std::string out;
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) utf8_append(out, static_cast<uint32_t>(sym));
    else if ((sym & 0xff000000) == 0x01000000) utf8_append(out, static_cast<uint32_t>(sym & 0x00ffffff));
    return out;
}

}  // namespace

KeyText key_text(XKeyEvent& e) {
    KeyText k;
    if (XIC ic = context_for(e.display, e.window)) {
        std::vector<char> buf(64);
        Status status = 0;
        int n = Xutf8LookupString(ic, &e, buf.data(), static_cast<int>(buf.size()), &k.sym, &status);
        if (status == XBufferOverflow) {
            buf.resize(static_cast<size_t>(n) + 1);
            n = Xutf8LookupString(ic, &e, buf.data(), static_cast<int>(buf.size()), &k.sym, &status);
        }
        if ((status == XLookupChars || status == XLookupBoth) && n > 0) k.text.assign(buf.data(), static_cast<size_t>(n));
        if (status != XLookupKeySym && status != XLookupBoth) k.sym = NoSymbol;
        return k;
    }
    char buf[32];
    const int n = XLookupString(&e, buf, sizeof buf, &k.sym, nullptr);
    // Control characters (Ctrl+A) as the lookup gives them; printable ones from the keysym.
    if (n == 1 && (static_cast<unsigned char>(buf[0]) < 0x20 || buf[0] == 0x7f)) k.text = std::string(1, buf[0]);
    else k.text = text_of_keysym(k.sym);
    return k;
}

}  // namespace xf
