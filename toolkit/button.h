#pragma once
#include <functional>
#include <string>

#include "toolkit/widget.h"

struct GtkButton {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    SStyle_Manager* styles = nullptr;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string type_name = "GtkButton";
    std::string text;
    std::string style_name;

    bool has_focus = false;  // set by a left press inside; never cleared here
    bool pressed = false;    // a left press started inside and is not released yet
    bool enabled = true;     // while false, presses do nothing and the caption is dimmed
    Srgb disabled_color{150, 150, 150};
    std::function<void()> on_click;

    bool on_button_press(int x, int y, unsigned button);
    bool on_button_release(int x, int y, unsigned button);
    bool on_key(unsigned long keysym, const char* text);
    void draw();
};

// Bounds (x, 132)-(x + width, 166).
GtkButton* make_button(const char* text, int x, int width);
