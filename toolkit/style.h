#pragma once
// Named styles: four colours, corner radius, outline width and a font.
#include <string>
#include <vector>

#include "toolkit/look.h"
#include "xwin32/xlib.h"

struct SStyle {
    unsigned long bg_pixel = 0;
    unsigned long bg_alt_pixel = 0;  // background of a pressed button
    unsigned long border_pixel = 0;
    unsigned long fg_pixel = 0;
    Srgb bg;
    Srgb bg_alt;
    Srgb border;
    Srgb fg;
    bool has_rgb = false;  // the Srgb fields match the pixels; the card look needs it
    int radius = 0;        // flat-look corner radius, pixels
    int line_width = 1;    // outline width, pixels
    XFontStruct* font = nullptr;  // owned by the font cache
    std::string name;
};

// One per window; widgets keep a style name and resolve it on every draw.
struct SStyle_Manager {
    std::vector<SStyle> styles;
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;
    int current = 0;  // index of the fallback style

    ~SStyle_Manager();
    void add_style_ex(std::string name, Srgb bg, Srgb bg_alt, Srgb border, Srgb fg, int radius,
                      int line_width, std::string font);
    // Not const: repairs an out-of-range `current`.
    SStyle resolve(const std::string& name);
};

int font_height(const XFontStruct* font);  // ascent + descent, 0 without a font
int text_inset(const XFontStruct* font);
