#pragma once
// What every widget shares: the window it draws into, set up by the main window.
//
// Widgets are plain records. Each begins with the same fields, in this order:
//   Display* display; int screen; Window window; GC gc; SStyle_Manager* styles;
//   int x1, y1, x2, y2; std::string type_name, text, style_name;
// Handlers return true when they consumed the event and the window must be redrawn.
#include "framework/themes.h"
#include "toolkit/look.h"
#include "toolkit/style.h"
#include "xwin32/xlib.h"

// Set by the main window before it creates any widget; make_button, make_label
// and make_entry copy them into the new record.
extern Display* g_display;
extern Window g_window;
extern GC g_gc;
extern SStyle_Manager* g_styles;

// Default screen of g_display (0 without a display).
int widget_screen();

// Theme colour when a theme is active, else the built-in one.
Srgb theme_or(PvRgb PvTheme::*field, Srgb fallback);

// Text on the selection: the active theme's choice, else the built-in text colour.
Srgb selected_text_color();

// The manager's style for name; a default style (no font) without a manager.
SStyle widget_style(SStyle_Manager* styles, const std::string& name);
