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
