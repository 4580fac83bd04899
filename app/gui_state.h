#pragma once
// The main window's widgets, set once by gui_main and used by the actions.
// g_display, g_window, g_gc and g_styles come from toolkit/widget.h.
#include "framework/themes.h"
#include "toolkit/button.h"
#include "toolkit/entry.h"
#include "toolkit/label.h"
#include "toolkit/text_view.h"

extern const PvTheme* g_theme;  // chosen theme or null; set by main after option parsing

extern GtkLabel* g_dir_label;
extern GtkLabel* g_manifest_label;
extern GtkLabel* g_exclude_label;
extern GtkLabel* g_hint_label;
extern GtkLabel* g_status_label;
extern GtkLabel* g_summary_label;
extern GtkEntry* g_dir_entry;
extern GtkEntry* g_manifest_entry;
extern GtkEntry* g_exclude_entry;  // patterns for create, verify and update, comma-separated
extern GtkButton* g_create_button;
extern GtkButton* g_verify_button;
extern GtkButton* g_update_button;
extern GtkButton* g_selftest_button;
extern GtkButton* g_mock_button;
extern GtkButton* g_digest_button;  // the digest Create writes: a click switches it
extern bool g_digest_blake3;
extern GtkButton* g_stamps_button;  // whether Create records stamps: a click switches it
extern bool g_stamps;
extern GtkTextView* g_view;
