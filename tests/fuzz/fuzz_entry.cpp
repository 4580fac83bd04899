// The entry's editing logic fed with key and mouse sequences (no display:
// 8 pixels a byte). After each step the indexes stay in the text and the
// cursor stays inside the visible part.
#include <string>

#include "framework/themes.h"
#include "fuzz_support.h"
#include "toolkit/entry.h"
#include "toolkit/look.h"
#include "toolkit/utf8.h"

namespace {

const unsigned long kKeys[] = {XK_Left, XK_Right, XK_Home, XK_End, XK_BackSpace, XK_Delete, XK_Return, XK_KP_Enter};

void check(GtkEntry& e) {
    const int n = int(e.text.size());
    if (e.cursor < 0 || e.cursor > n || e.anchor < 0 || e.anchor > n || e.scroll < 0)
        fuzz::finding("entry indexes out of the text");
    const int visible = (e.x2 - e.x1) - 2 * e.entry_pad(), at = e.char_x(e.cursor) - e.scroll;
    if (at < 0 || at > visible) fuzz::finding("entry cursor outside the visible part");
    if (xf::utf8_one_line(e.text) != e.text) fuzz::finding("entry holds a control character or an invalid byte");
    auto on_boundary = [&](int i) {
        size_t j = 0;
        while ((int)j < i) j = xf::utf8_next(e.text, j);
        return (int)j == i;
    };
    if (!on_boundary(e.cursor) || !on_boundary(e.anchor)) fuzz::finding("entry index inside a character");
}

}  // namespace

// Each byte is one step: a key, a click or drag at the next byte's position, or typed text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SStyle_Manager styles;
    g_styles = &styles;
    xf::design_ref() = xf::Design{};
    if (size > 0 && data[0] & 1) xf::design_ref().enabled = true;  // the card look changes the padding
    GtkEntry* e = make_entry("placeholder", 12);
    e->on_activate = [] {};
    for (size_t i = 1; i < size; i++) {
        const uint8_t op = data[i];
        const int pos = i + 1 < size ? data[i + 1] * 3 + 100 : 150;
        if (op < 8) {
            e->on_key(kKeys[op], "");
        } else if (op == 8) {
            e->on_button_press(pos, 28, 1);
            i++;
        } else if (op == 9) {
            e->on_motion(pos, 28);
            i++;
        } else if (op == 10) {
            e->dragging = false;
        } else if (op == 11 && i + 1 < size) {
            std::string typed(reinterpret_cast<const char*>(data + i + 1), std::min<size_t>(size - i - 1, 5));
            e->on_key(0, typed.c_str());
            i += typed.size();
        } else {
            e->has_focus = true;
            const char typed[2] = {char(op), 0};
            e->on_key(0, typed);
        }
        check(*e);
    }
    delete e;
    g_styles = nullptr;
    xf::design_ref() = xf::Design{};
    return 0;
}
