#pragma once
#include <string>
#include <vector>

#include "toolkit/widget.h"

struct GtkLabel {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    SStyle_Manager* styles = nullptr;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string type_name = "GtkLabel";
    std::string text;
    std::string style_name;

    double xalign = 0.0;  // 0 left .. 1 right, inside the padded width
    double yalign = 0.5;
    bool use_mnemonic = true;  // '&' marks a mnemonic and is not shown
    bool fit = false;          // a line too long for the width is shortened in its path's middle

    std::vector<std::string> wrap_lines(const SStyle& style);
    // Paints no background: the caller clears the area when the text changes,
    // and flushes.
    void draw();
};

// Bounds (20, y)-(20 + width, y + 22).
GtkLabel* make_label(const char* text, int y, int width);
