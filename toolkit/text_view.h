#pragma once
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
    int top_row = 0;  // first visual row shown
    bool wrap = true;
    int pad = 6;  // inner padding while the card look is off
    Srgb bg_color{255, 255, 255};
    Srgb focus_color{60, 120, 200};
    Srgb cursor_color{20, 20, 20};

    GtkTextView() = default;
    // Takes its colours from the active theme.
    GtkTextView(Display* display, int screen, Window window, GC gc, SStyle_Manager* styles, int x1,
                int y1, int x2, int y2);

    // Visual rows as (start, length) byte ranges of text.
    void build_lines(std::vector<std::pair<int, int>>& lines);
    int visible_rows();
    int pad_px() const;
    int row_height();
    void ensure_cursor_visible();
    bool on_button_press(int x, int y, unsigned button);
    bool on_key(unsigned long keysym, const char* text);
    void draw();
};
