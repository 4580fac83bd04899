/*
 * Holds the built-in colour themes, looks them up and lists them, and carries a theme over into
 * the toolkit's design settings. Pointers from pv_theme_find lead into the constant table, so they
 * stay valid for the whole run and nobody frees them. The active theme is one shared pointer
 * behind pv_theme_active_ref. The contrast functions work on the same colours and choose readable
 * text for a selection.
 */
#include "framework/themes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "toolkit/look.h"

// Splits 0xRRGGBB into bytes: 0x0d1117 becomes 13, 17, 23. The seven colours of a row follow the
// field order of PvTheme: bg, fg, surface, accent, selection, border, muted.
#define RGB(x) PvRgb{uint8_t((x) >> 16), uint8_t(((x) >> 8) & 0xff), uint8_t((x) & 0xff)}

// clang-format off
const PvTheme kPvThemes[kPvThemeCount] = {
    {"github-dark", "GitHub Primer dark; most-installed VS Code color theme family.", true,
     RGB(0x0d1117), RGB(0xe6edf3), RGB(0x161b22), RGB(0x2f81f7), RGB(0x2f81f7), RGB(0x30363d), RGB(0x8b949e)},
    {"one-dark", "Atom One Dark blue-grey dark theme.", true,
     RGB(0x282c34), RGB(0xabb2bf), RGB(0x21252b), RGB(0x61afef), RGB(0x61afef), RGB(0x313540), RGB(0x989eaa)},
    {"dracula", "Dark purple-grey with candy-bright pink, purple, green and cyan.", true,
     RGB(0x282a36), RGB(0xf8f8f2), RGB(0x343746), RGB(0xbd93f9), RGB(0xbd93f9), RGB(0x44475a), RGB(0xacb4cf)},
    {"monokai", "Sublime-era olive-black with hot pink, lime and orange.", true,
     RGB(0x272822), RGB(0xf8f8f2), RGB(0x3e3d31), RGB(0x66d9ef), RGB(0x66d9ef), RGB(0x696655), RGB(0xc0bcaa)},
    {"tokyo-night", "Deep blue-black city-night palette with neon blue and violet.", true,
     RGB(0x1a1b26), RGB(0xc0caf5), RGB(0x24283b), RGB(0x7aa2f7), RGB(0x7aa2f7), RGB(0x3b4261), RGB(0x9aa5ce)},
    {"catppuccin-mocha", "Soothing pastel dark flavour of Catppuccin.", true,
     RGB(0x1e1e2e), RGB(0xcdd6f4), RGB(0x313244), RGB(0xcba6f7), RGB(0xcba6f7), RGB(0x4d4f61), RGB(0xa6adc8)},
    {"nord", "Arctic north-bluish polar-night and frost palette.", true,
     RGB(0x2e3440), RGB(0xeceff4), RGB(0x3b4252), RGB(0x88c0d0), RGB(0x88c0d0), RGB(0x4c566a), RGB(0xd8dee9)},
    {"solarized-dark", "CIELAB-designed low-contrast teal-on-navy classic.", true,
     RGB(0x002b36), RGB(0xa2aeae), RGB(0x073642), RGB(0x3a95d6), RGB(0x3a95d6), RGB(0x283135), RGB(0xa1aeaf)},
    {"gruvbox-dark", "Warm retro-groove browns, cream, mustard and orange.", true,
     RGB(0x282828), RGB(0xebdbb2), RGB(0x3c3836), RGB(0x83a598), RGB(0x83a598), RGB(0x5b524b), RGB(0xc3b59d)},
    {"github-light", "GitHub Primer light; familiar white and blue-grey.", false,
     RGB(0xffffff), RGB(0x1f2328), RGB(0xf6f8fa), RGB(0x0969da), RGB(0x0969da), RGB(0xd0d7de), RGB(0x59636e)},
    {"catppuccin-latte", "Pastel light flavour of Catppuccin.", false,
     RGB(0xeff1f5), RGB(0x4c4f69), RGB(0xe6e9ef), RGB(0x8839ef), RGB(0x8839ef), RGB(0xcccfd8), RGB(0x5c5f77)},
    {"solarized-light", "Ink-on-cream Solarized counterpart sharing the accent set.", false,
     RGB(0xfdf6e3), RGB(0x4f6369), RGB(0xeee8d5), RGB(0x2073ae), RGB(0x2073ae), RGB(0xe6e9e9), RGB(0x516269)},
};
// clang-format on
#undef RGB  // this table's alone (a batch of the build may go on to Win32's)

// Returned by reference so that callers can set the choice as well as read it; null until one is
// set.
const PvTheme*& pv_theme_active_ref() {
    static const PvTheme* active = nullptr;
    return active;
}

// Compares with case and returns null when no name matches; name itself must not be null, as
// strcmp reads it.
const PvTheme* pv_theme_find(const char* name) {
    for (const PvTheme& t : kPvThemes)
        if (strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

std::string pv_theme_list() {
    std::string s = "Available themes (--theme <name> or PAVO_THEME=<name>):\n";
    char line[512];
    for (const PvTheme& t : kPvThemes) {
        // Names are padded to 20 columns so the descriptions line up; a line too long for the
        // buffer is cut off, not written past its end.
        snprintf(line, sizeof line, "  %-20s %s (%s)\n", t.name, t.description, t.dark ? "dark" : "light");
        s += line;
    }
    return s;
}

void pv_apply_design(const PvTheme* theme) {
    // Without a theme, or when the environment turns rounding off, the design settings are left
    // exactly as they were.
    if (!theme || rounded_off_by_env()) return;
    xf::Design& d = xf::design_ref();
    d.enabled = true;
    d.radius_large = 1.1;
    d.radius_small = 0.5;
    d.pad_scale = 0.9;
    d.unit = 16;
    d.card_border = 1;
    d.shadow_offset = 6;
    d.shadow_blur = 16;
    // A dark background hides a faint shadow, so dark themes get a stronger one.
    d.shadow_alpha = theme->dark ? 0.45 : 0.18;
    d.tint = 0.07;
    d.shade = 0.05;
    d.backdrop = Srgb{theme->bg.r, theme->bg.g, theme->bg.b};
}

namespace {

// Undoes the sRGB curve, because the luminance weights apply to linear light. Dark values use the
// straight part: 10 is 0.0392 and gives about 0.0030, while 11 is 0.0431 and already takes the
// power branch.
double channel(uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1.
double luminance(PvRgb c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }

}  // namespace

// The lighter colour is always divided by the darker, so the order of the arguments does not
// matter. The 0.05 keeps the divisor above zero; white on black gives 1.05 / 0.05 = 21.
double pv_contrast(PvRgb a, PvRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to fg. For github-dark, bg reaches about 5 against the selection and fg only about 3,
// so bg is used.
PvRgb pv_selected_text(const PvTheme& t) {
    return pv_contrast(t.fg, t.selection) >= pv_contrast(t.bg, t.selection) ? t.fg : t.bg;
}
