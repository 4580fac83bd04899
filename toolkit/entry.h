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
    int cursor = 0;  // byte index 0..length, always on a character's first byte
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
    // Button 1 places the caret and starts a drag; button 2 pastes PRIMARY
    // where it is pressed. time is the event's, for the selection requests.
    bool on_button_press(int x, int y, unsigned button, Time time = CurrentTime);
    bool on_motion(int x, int y);
    // text is the key's UTF-8; state its modifiers: Ctrl+A selects all,
    // Ctrl+C, Ctrl+X and Ctrl+V copy, cut and paste through CLIPBOARD,
    // Shift with the movement keys extends the selection.
    bool on_key(unsigned long keysym, const char* text, unsigned state = 0, Time time = CurrentTime);
    // Inserts text (control characters and invalid bytes dropped) in place of the selection.
    void insert_text(const std::string& utf8);
    std::string selected_text() const;
    void draw();
};

// Bounds (145, y)-(740, y + 32), colours from the active theme.
GtkEntry* make_entry(const char* placeholder, int y);
