#pragma once
// Copy and paste through the X selections, CLIPBOARD and PRIMARY, as other X
// programs speak them (TARGETS, UTF8_STRING, STRING, large texts by INCR). On
// Windows the display layer maps the same calls onto the system clipboard, so
// this code does not branch.
#include <functional>
#include <string>

#include "xwin32/xlib.h"

namespace xf {

enum class Selection { clipboard, primary };

// Makes window the owner of the selection, holding utf8 for whoever asks.
// time is the event time of the user's action (CurrentTime when there is none).
// False when the server did not give the selection to window.
bool clipboard_set(Display* dpy, Window window, const std::string& utf8, Selection which,
                   Time time = CurrentTime);

// The text window holds for the selection; empty once another program took it.
const std::string& clipboard_held(Selection which);

// Called with the pasted text as UTF-8; empty when the selection has no owner,
// holds no text, or the owner stopped answering.
using PasteHandler = std::function<void(const std::string& utf8)>;

// Asks the owner of the selection for its text on behalf of window; on_text is
// called from clipboard_handle_event once the text is in. A newer request on
// the same selection replaces one still under way.
void clipboard_request(Display* dpy, Window window, Selection which, PasteHandler on_text,
                       Time time = CurrentTime);

// The event loop passes every event here first (SelectionRequest,
// SelectionNotify, SelectionClear and PropertyNotify belong to copy and paste).
// True when the event finished a paste and its handler ran (the window may need drawing).
bool clipboard_handle_event(Display* dpy, const XEvent& e);

// Forgets every selection held and every transfer under way (the display is closing).
void clipboard_reset();

}  // namespace xf
