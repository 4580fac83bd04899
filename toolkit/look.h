#pragma once
// Process-wide look and render settings, usable without a display.

struct Srgb {
    int r = 0, g = 0, b = 0;
};

namespace xf {

struct Design {
    bool enabled = false;
    double radius_large = 1.1;
    double radius_small = 0.5;
    double pad_scale = 0.9;
    int unit = 16;
    int card_border = 1;
    int shadow_offset = 6;   // pixels
    int shadow_blur = 16;    // pixels
    double shadow_alpha = 0.45;
    double tint = 0.07;
    double shade = 0.05;
    Srgb backdrop{13, 17, 23};
};

Design& design_ref();
int& render_mode_state();   // 0 immediate, 1 dirty, 2 retained
bool& prerender_state();
bool no_cache();

}  // namespace xf

bool rounded_active();

// PAVO_ROUNDED is exactly "0" or "off".
bool rounded_off_by_env();
