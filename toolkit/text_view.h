#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/widget.h"

// Read-only multi-line view: word-wrapped rows shown from top_row.
struct GtkTextView {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    SStyle_Manager* styles = nullptr;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string type_name = "GtkTextView";
    std::string text;  // lines separated by "\n"
    std::string style_name;

    bool has_focus = false;
    int cursor = 0;   // byte index into text
    int anchor = 0;   // other end of the selection; == cursor when none
    int top_row = 0;  // first visual row shown
    bool dragging = false;  // a left press began a selection that is not released yet
    bool wrap = true;
    int pad = 6;  // inner padding while the card look is off
    Srgb bg_color{255, 255, 255};
    Srgb focus_color{60, 120, 200};
    Srgb cursor_color{20, 20, 20};
    Srgb selection_color{180, 205, 245};
    Srgb selection_text_color{20, 20, 20};
    // Ctrl+C with a selection hands its text here.
    std::function<void(const std::string&)> on_copy;

    // The wrapped rows of the text last laid out, and what they were made from.
    std::vector<std::pair<int, int>> rows_cache;
    std::string rows_text;
    int rows_avail = -1;

    // The panel's inside without text, drawn once per size and look, so a scroll
    // repaints the text without drawing the card again.
    Pixmap blank = 0;
    int blank_w = 0, blank_h = 0;
    bool blank_card = false;
    Srgb blank_bg{0, 0, 0};

    GtkTextView() = default;
    // Takes its colours from the active theme.
    GtkTextView(Display* display, int screen, Window window, GC gc, SStyle_Manager* styles, int x1,
                int y1, int x2, int y2);

    // Visual rows as (start, length) byte ranges of text.
    void build_lines(std::vector<std::pair<int, int>>& lines);
    // The same rows, laid out again only when the text or the width changed.
    const std::vector<std::pair<int, int>>& rows();
    // Text byte nearest to the window point (x, y); rows above and below clamp.
    int index_at(int x, int y);
    // The selected text; empty without a selection.
    std::string selected_text() const;
    int visible_rows();
    int pad_px() const;
    int row_height();
    void ensure_cursor_visible();
    // Left press: caret (Shift: selection end); buttons 4 and 5: the wheel.
    bool on_button_press(int x, int y, unsigned button, unsigned state = 0);
    bool on_motion(int x, int y);
    bool on_button_release(unsigned button);
    // Three rows a notch; negative scrolls up.
    bool scroll_by_notches(int notches);
    // state: the event's modifier mask (Shift extends the selection, Control
    // moves to the ends, selects all, copies).
    bool on_key(unsigned long keysym, const char* text, unsigned state = 0);
    void draw();
    // Only the inside (text, selection, caret) over the kept blank panel; false,
    // having drawn nothing, when there is none to use (no display, or a pixmap failed).
    bool draw_text_only();
    void draw_text(const SStyle& style);
};
