#pragma once
// What a key press types, as UTF-8, and its keysym.
#include <string>

#include "xwin32/xlib.h"

namespace xf {

struct KeyText {
    KeySym sym = NoSymbol;
    std::string text;  // UTF-8; control characters as they come (Ctrl+A is "\x01")
};

// On X through an input method context of the event's window (opened on the
// first key, so compose sequences and the server's keyboard map give any
// character; the event loop hands it the events first, in xf::next_event);
// without one, from the keysym. On Windows the layer's text, which comes from
// the keyboard layout and WM_CHAR.
KeyText key_text(XKeyEvent& e);

}  // namespace xf
