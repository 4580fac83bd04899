#pragma once
#include <cstdint>
#include <string>

struct PvRgb {
    uint8_t r, g, b;
};

struct PvTheme {
    const char* name;
    const char* description;
    bool dark;
    PvRgb bg, fg, surface, accent, selection, border, muted;
};

constexpr int kPvThemeCount = 12;
extern const PvTheme kPvThemes[kPvThemeCount];

const PvTheme*& pv_theme_active_ref();
const PvTheme* pv_theme_find(const char* name);  // exact name, table order
std::string pv_theme_list();                      // the "Available themes" text
void pv_apply_design(const PvTheme* theme);

// Text drawn on the selection: fg or bg, whichever stands out more against it.
PvRgb pv_selected_text(const PvTheme& theme);
// WCAG contrast ratio of two colours, 1 to 21.
double pv_contrast(PvRgb a, PvRgb b);
