#pragma once
#include <functional>
#include <string>

#include "toolkit/widget.h"

struct GtkEntry {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    SStyle_Manager* styles = nullptr;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string type_name = "GtkEntry";
    std::string text;
    std::string style_name;

    bool has_focus = false;  // keys are accepted only while set; never cleared here
    std::string placeholder;
    int cursor = 0;  // byte index 0..length
    int anchor = 0;  // other end of the selection; == cursor when none
    int scroll = 0;  // horizontal scroll, pixels
    bool dragging = false;  // cleared by the application on release
    Srgb bg_color{255, 255, 255};
    Srgb focus_color{60, 120, 200};
    Srgb selection_color{180, 205, 245};
    Srgb placeholder_color{150, 150, 150};
    Srgb cursor_color{20, 20, 20};
    std::function<void()> on_activate;

    void set_text(std::string s);
    int char_x(int i);
    int entry_pad() const;
    void ensure_cursor_visible();
    bool on_button_press(int x, int y, unsigned button);
    bool on_motion(int x, int y);
    bool on_key(unsigned long keysym, const char* text);
    void draw();
};

// Bounds (145, y)-(740, y + 32), colours from the active theme.
GtkEntry* make_entry(const char* placeholder, int y);
