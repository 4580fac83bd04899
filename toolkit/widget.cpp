/*
 * Holds the window globals that widget code shares and looks up colours and styles, falling back
 * to a default when the display, the active theme or the style manager is absent.
 */
#include "toolkit/widget.h"

Display* g_display = nullptr;
Window g_window = 0;
GC g_gc = nullptr;
SStyle_Manager* g_styles = nullptr;

int widget_screen() { return g_display ? PVXDefaultScreen(g_display) : 0; }

Srgb theme_or(PvRgb PvTheme::*field, Srgb fallback) {
    const PvTheme* t = pv_theme_active_ref();
    if (!t) return fallback;
    const PvRgb& c = t->*field;
    return {c.r, c.g, c.b};
}

Srgb selected_text_color() {
    const PvTheme* t = pv_theme_active_ref();
    if (!t) return {20, 20, 20};
    const PvRgb c = pv_selected_text(*t);
    return {c.r, c.g, c.b};
}

SStyle widget_style(SStyle_Manager* styles, const std::string& name) {
    return styles ? styles->resolve(name) : SStyle{};
}
