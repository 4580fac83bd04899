// The text view's wrapping and cursor logic fed with a text and key sequences
// (no display: 8 pixels a byte, rows 16 pixels high).
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "toolkit/look.h"
#include "toolkit/text_view.h"

namespace {

const unsigned long kKeys[] = {XK_Left, XK_Right, XK_Home, XK_End, XK_Up, XK_Down, XK_Page_Up, XK_Page_Down};

void check(GtkTextView& v, bool moved_cursor) {
    const int n = int(v.text.size());
    if (v.cursor < 0 || v.cursor > n || v.top_row < 0) fuzz::finding("view indexes out of range");
    std::vector<std::pair<int, int>> rows;
    v.build_lines(rows);
    int next = 0;
    for (const auto& [start, len] : rows) {
        if (start < next || len < 0 || start + len > n) fuzz::finding("rows overlap or leave the text");
        next = start + len;
    }
    if (!moved_cursor) return;
    int row = int(rows.size()) - 1;
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].first <= v.cursor && v.cursor <= rows[i].first + rows[i].second) {
            row = int(i);
            break;
        }
    if (row < v.top_row || row >= v.top_row + v.visible_rows()) fuzz::finding("view cursor row not shown");
}

}  // namespace

// Byte 0: width, byte 1: height, byte 2: wrap and card look; then the text up to
// a 0xff byte; then one key (or a click at the next two bytes) per byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return -1;
    SStyle_Manager styles;
    xf::design_ref() = xf::Design{};
    if (data[2] & 2) xf::design_ref().enabled = true;
    GtkTextView v(nullptr, 0, 0, nullptr, &styles, 20, 204, 20 + data[0] * 2, 204 + data[1] * 2);
    v.wrap = data[2] & 1;
    v.has_focus = true;
    size_t i = 3;
    while (i < size && data[i] != 0xff) v.text += char(data[i++]);
    for (i++; i < size; i++) {
        const uint8_t op = data[i];
        if (op % 16 == 8 && i + 2 < size) {
            v.on_button_press(20 + data[i + 1] * 2, 204 + data[i + 2] * 2, 1);
            i += 2;
            check(v, false);
        } else {
            v.on_key(kKeys[op % 8], "");
            check(v, op % 8 < 6);
        }
    }
    xf::design_ref() = xf::Design{};
    return 0;
}
