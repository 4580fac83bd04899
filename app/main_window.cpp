#include "app/main_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/background_run.h"
#include "app/console_runner.h"
#include "app/display_text.h"
#include "app/fmt.h"
#include "app/gui.h"
#include "app/gui_state.h"
#include "framework/options.h"
#include "framework/service.h"
#include "framework/service_thread.h"
#include "manifest/progress_line.h"
#include "manifest/run_stop.h"
#include "toolkit/clipboard.h"
#include "toolkit/key_text.h"
#include "toolkit/next_event.h"
#include "toolkit/retained.h"
#include "toolkit/shapes.h"
#include "xwin32/xlib.h"

GtkLabel* g_dir_label = nullptr;
GtkLabel* g_manifest_label = nullptr;
GtkLabel* g_exclude_label = nullptr;
GtkLabel* g_hint_label = nullptr;
GtkLabel* g_status_label = nullptr;
GtkLabel* g_summary_label = nullptr;
GtkEntry* g_dir_entry = nullptr;
GtkEntry* g_manifest_entry = nullptr;
GtkEntry* g_exclude_entry = nullptr;
GtkButton* g_create_button = nullptr;
GtkButton* g_verify_button = nullptr;
GtkButton* g_update_button = nullptr;
GtkButton* g_selftest_button = nullptr;
GtkButton* g_mock_button = nullptr;
GtkButton* g_digest_button = nullptr;
GtkButton* g_stamps_button = nullptr;
GtkTextView* g_view = nullptr;

namespace {

const char* kFont = "-misc-fixed-medium-r-normal--13-*";
const long kEventMask =
    KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask | StructureNotifyMask;

Atom g_wm_delete = 0;
unsigned long g_background = 0;  // the window's background pixel
SStyle_Manager* g_owned_styles = nullptr;

// Another client may destroy the window (xdotool windowclose). A request on it
// made before the DestroyNotify is read fails; that error ends the loop as the
// close request does, where Xlib's default handler would exit with status 1.
XErrorHandler g_default_error = nullptr;
std::atomic<bool> g_window_gone{false};

int on_x_error(Display* dpy, XErrorEvent* e) {
    // Requests already sent about a window that is gone (a pixmap made on it that then
    // does not exist) fail after it; the loop ends at its next turn.
    if (g_window_gone) return 0;
    if (e->resourceid == g_window && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
        g_window_gone = true;
        return 0;
    }
    return g_default_error ? g_default_error(dpy, e) : 0;
}

Srgb rgb_of(PvRgb c) { return {c.r, c.g, c.b}; }

unsigned long background_pixel(int screen) {
    if (g_theme) {
        XColor c{};
        c.red = static_cast<unsigned short>(g_theme->bg.r * 257);
        c.green = static_cast<unsigned short>(g_theme->bg.g * 257);
        c.blue = static_cast<unsigned short>(g_theme->bg.b * 257);
        c.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(g_display, PVXDefaultColormap(g_display, screen), &c)) return c.pixel;
    }
    return PVXWhitePixel(g_display, screen);
}

void add_styles(SStyle_Manager& m) {
    if (g_theme)
        m.add_style_ex("default", rgb_of(g_theme->surface), rgb_of(g_theme->border), rgb_of(g_theme->fg),
                       rgb_of(g_theme->fg), 6, 1, kFont);
    else
        m.add_style_ex("default", {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}, 6, 1, kFont);
    m.add_style_ex("dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1, kFont);
    for (size_t i = 0; i < m.styles.size(); ++i) {
        if (m.styles[i].name == "default") {
            m.current = static_cast<int>(i);
            break;
        }
    }
}

// ---- the widget table ----------------------------------------------------------------
// Drawing, hit-testing, focus and layout walk this one table; a widget is one row.

struct Box {
    int x1, y1, x2, y2;
};
using Place = Box (*)(int width, int height);

struct WidgetRow {
    GtkLabel* label = nullptr;
    GtkEntry* entry = nullptr;
    GtkButton* button = nullptr;
    GtkTextView* view = nullptr;
    Place place = nullptr;  // the bounds for a window of the given size
};

std::vector<WidgetRow> g_rows;
int g_focus = -1;  // row of the one widget keys go to, or -1

// The size every row fits in: nothing is cut or overlaps above it.
constexpr int kMinWidth = 740, kMinHeight = 370;
// The buttons keep their widths from a 760-pixel window on and share narrower ones.
constexpr int kButtonsWidth = 720;

template <class F>
void with_widget(WidgetRow& r, F f) {
    if (r.label) f(*r.label);
    if (r.entry) f(*r.entry);
    if (r.button) f(*r.button);
    if (r.view) f(*r.view);
}

bool focusable(const WidgetRow& r) { return r.entry || r.view; }

Box button_box(int width, int x, int w) {
    const double f = std::min(1.0, double(width - 40) / kButtonsWidth);
    return {20 + int(std::lround((x - 20) * f)), 172, 20 + int(std::lround((x + w - 20) * f)), 206};
}

void layout(int width, int height) {
    for (WidgetRow& r : g_rows) {
        const Box b = r.place(width, height);
        with_widget(r, [&](auto& w) {
            w.x1 = b.x1;
            w.y1 = b.y1;
            w.x2 = b.x2;
            w.y2 = b.y2;
        });
    }
}

int g_width = 0, g_height = 0;  // the size the rows are laid out for

const char kHint[] = "Create, Update write it; Verify only reads.";

// The manifest entry's placeholder names the file the chosen digest gets by default.
std::string manifest_placeholder() {
    return std::string("manifest path (empty = <dir>/MANIFEST.") + (g_digest_blake3 ? "b3)" : "sha256)");
}

void create_widgets(int screen) {
    g_dir_label = make_label("Directory:", 17, 115);
    g_manifest_label = make_label("Manifest:", 57, 115);
    g_exclude_label = make_label("Exclude:", 97, 115);
    g_hint_label = make_label(kHint, 137, 720);
    g_hint_label->fit = true;
    g_dir_entry = make_entry("directory tree (required, nothing scanned yet)", 12);
    g_manifest_entry = make_entry(manifest_placeholder().c_str(), 52);
    g_exclude_entry = make_entry("comma-separated: .git/, *.tmp", 92);
    g_create_button = make_button("Create manifest", 20, 170);
    g_verify_button = make_button("Verify manifest", 200, 170);
    g_update_button = make_button("Update manifest", 380, 170);
    g_selftest_button = make_button("Run selftest", 428, 132);
    g_mock_button = make_button("Show example data", 568, 172);
    g_stamps_button = make_button("Stamps: off", 458, 124);
    g_digest_button = make_button("Digest: SHA-256", 590, 150);
    g_status_label = make_label("", 216, 720);
    g_status_label->fit = true;
    g_view = new GtkTextView(g_display, screen, g_window, g_gc, g_styles, 20, 244, 740, 512);
    g_summary_label = make_label("", 520, 720);
    g_summary_label->fit = true;
    // Table order is drawing order and Tab order. The widths keep every caption
    // whole at the minimum size in the card look, also in the Windows build's
    // wider font: the options sit beside the exclude entry, the self-test and
    // the example beside the hint, the actions on the folder in their own row.
    g_rows = {
        {.label = g_dir_label, .place = [](int, int) { return Box{20, 17, 135, 39}; }},
        {.label = g_manifest_label, .place = [](int, int) { return Box{20, 57, 135, 79}; }},
        {.label = g_exclude_label, .place = [](int, int) { return Box{20, 97, 135, 119}; }},
        {.label = g_hint_label, .place = [](int w, int) { return Box{20, 137, w - 340, 159}; }},
        {.button = g_stamps_button, .place = [](int w, int) { return Box{w - 302, 94, w - 178, 122}; }},
        {.button = g_digest_button, .place = [](int w, int) { return Box{w - 170, 94, w - 20, 122}; }},
        {.button = g_selftest_button, .place = [](int w, int) { return Box{w - 332, 134, w - 200, 162}; }},
        {.button = g_mock_button, .place = [](int w, int) { return Box{w - 192, 134, w - 20, 162}; }},
        {.entry = g_dir_entry, .place = [](int w, int) { return Box{145, 12, w - 20, 44}; }},
        {.entry = g_manifest_entry, .place = [](int w, int) { return Box{145, 52, w - 20, 84}; }},
        {.entry = g_exclude_entry, .place = [](int w, int) { return Box{145, 92, w - 310, 124}; }},
        {.button = g_create_button, .place = [](int w, int) { return button_box(w, 20, 170); }},
        {.button = g_verify_button, .place = [](int w, int) { return button_box(w, 200, 170); }},
        {.button = g_update_button, .place = [](int w, int) { return button_box(w, 380, 170); }},
        {.label = g_status_label, .place = [](int w, int) { return Box{20, 216, w - 20, 238}; }},
        {.view = g_view, .place = [](int w, int h) { return Box{20, 244, w - 20, h - 48}; }},
        {.label = g_summary_label, .place = [](int w, int h) { return Box{20, h - 40, w - 20, h - 18}; }},
    };
    // Nothing has the focus until a click or Tab gives it: the window opens as it always looked.
    g_focus = -1;
}

// Every widget's own flag follows g_focus: one ring, at most one caret.
void sync_focus() {
    for (size_t i = 0; i < g_rows.size(); ++i) {
        WidgetRow& r = g_rows[i];
        const bool on = int(i) == g_focus;
        if (r.entry) r.entry->has_focus = on;
        if (r.view) r.view->has_focus = on;
        if (r.button) r.button->has_focus = false;  // buttons are clicked, never focused
    }
}

void move_focus(int step) {
    const int n = int(g_rows.size());
    int at = g_focus < 0 ? (step > 0 ? -1 : n) : g_focus;
    for (int k = 0; k < n; ++k) {
        at = (at + step + n) % n;
        if (focusable(g_rows[at])) break;
    }
    g_focus = at;
    sync_focus();
}

int row_at(int x, int y) {
    for (size_t i = 0; i < g_rows.size(); ++i) {
        bool hit = false;
        with_widget(g_rows[i], [&](auto& w) { hit = xf::rounded_hit(w.x1, w.y1, w.x2, w.y2, x, y); });
        if (hit && !g_rows[i].label) return int(i);
    }
    return -1;
}

// ---- runs off the window's thread ------------------------------------------------------

// The button whose action runs (its caption says "Cancel" meanwhile), or null.
GtkButton* g_running = nullptr;
std::string g_running_caption;
const char* g_running_word = "";

void set_running(GtkButton* b, const char* word) {
    if (g_running) g_running->text = g_running_caption;
    g_running = b;
    g_running_word = word;
    if (b) {
        g_running_caption = b->text;
        b->text = "Cancel";
    }
    for (WidgetRow& r : g_rows)
        if (r.button) r.button->enabled = !b || r.button == b;
}

// How often the status line is brought up to date during a run: a 100 ms tick,
// late by a busy machine's scheduling, left the line unchanged for over 100 ms.
constexpr int kTickMs = 50;

void start_run(GtkButton* b, const char* word, std::vector<std::string> args) {
    manifest_clear_stop();
    progress_set_watched(true);
    if (!background_start(g_display, g_window, [args = std::move(args)] { return logic_run(args); }, kTickMs))
        return;
    set_running(b, word);
    g_status_label->text = fmt("%s: starting", word);
}

void cancel_run() {
    if (g_running) manifest_request_stop();
}

void finish_run(const Result& r) {
    const std::string word = g_running_word;
    set_running(nullptr, "");
    progress_set_watched(false);
    show_action_result(word.c_str(), r, manifest_stop_requested());
    manifest_clear_stop();
}

// A run still going when the window closes is stopped, and its result printed.
void end_run_for_close() {
    if (!g_running) return;
    manifest_request_stop();
    Result r;
    background_wait(&r);
    finish_run(r);
}

void start_action(GtkButton* b, Action a) {
    std::vector<std::string> args;
    if (action_command(a, &args)) start_run(b, action_word(a), std::move(args));
}

// A view whose frame stays as it is repaints only its inside; false when it must
// be drawn whole.
bool redraw_inside(GtkTextView& v) {
    if (!v.draw_text_only()) return false;
    xf::retained_capture(g_display, g_window);
    return true;
}

// The status line alone, several times a second during a run. Drawn into the kept
// frame rather than captured from the window: a capture while the window is
// covered spoils the frame, and the next uncovering then costs a full redraw.
void redraw_status() {
    GtkLabel* l = g_status_label;
    const int w = l->x2 - l->x1, h = l->y2 - l->y1;
    auto paint = [l, w, h](Drawable d) {
        XSetForeground(g_display, g_gc, g_background);
        XFillRectangle(g_display, d, g_gc, l->x1, l->y1, unsigned(w), unsigned(h));
        const Window shown = l->window;
        l->window = d;
        l->draw();
        l->window = shown;
    };
    if (xf::retained_update(g_display, g_window, g_width, g_height, l->x1, l->y1, w, h, paint)) return;
    XClearArea(g_display, g_window, l->x1, l->y1, unsigned(w), unsigned(h), False);
    l->draw();
    XFlush(g_display);
    xf::retained_capture(g_display, g_window);
}

// The status line from the counts the terminal's progress line shows.
void show_progress() {
    ProgressNow p;
    if (!progress_now(&p)) return;
    std::string head = progress_text(p.files, p.bytes, p.seconds, "", 200);
    std::string text = fmt("%s: %s", g_running_word, head.c_str());
    if (!p.path.empty()) text += "  " + sanitize_display(p.path);
    if (text == g_status_label->text) return;
    g_status_label->text = text;
    redraw_status();
}

void on_tick() {
    Result r;
    if (background_take(&r)) {
        finish_run(r);
        draw_all();
    } else {
        show_progress();
    }
}

// The callbacks change what is shown and leave the drawing to the loop: the
// release or key that called them asks for one redraw (two, at the start of a
// run, cost the run a processor for as long).
void install_callbacks() {
    // A click on the running action's button cancels it; the others are disabled meanwhile.
    auto action = [](GtkButton* b, auto start) {
        b->on_click = [b, start] {
            if (g_running) {
                if (g_running == b) cancel_run();
                return;
            }
            start(b);
        };
    };
    action(g_create_button, [](GtkButton* b) { start_action(b, Action::create); });
    action(g_verify_button, [](GtkButton* b) { start_action(b, Action::verify); });
    action(g_update_button, [](GtkButton* b) { start_action(b, Action::update); });
    action(g_selftest_button, [](GtkButton* b) { start_run(b, "selftest", {"--selftest"}); });
    g_digest_button->on_click = [] {
        if (g_running) return;
        g_digest_blake3 = !g_digest_blake3;
        g_digest_button->text = g_digest_blake3 ? "Digest: BLAKE3" : "Digest: SHA-256";
        g_manifest_entry->placeholder = manifest_placeholder();
    };
    g_stamps_button->on_click = [] {
        if (g_running) return;
        g_stamps = !g_stamps;
        g_stamps_button->text = g_stamps ? "Stamps: on" : "Stamps: off";
    };
    g_mock_button->on_click = [] {
        if (g_running) return;
        show_mock("mock data");
    };
    auto verify = [] {
        if (g_running) return;
        start_action(g_verify_button, Action::verify);
    };
    g_dir_entry->on_activate = verify;
    g_manifest_entry->on_activate = verify;
    g_exclude_entry->on_activate = verify;
    g_view->on_copy = copy_to_clipboard;
}

bool on_key_press(XKeyEvent& e) {
    const xf::KeyText typed = xf::key_text(e);
    const KeySym sym = typed.sym;
    const char* buf = typed.text.c_str();
    if (sym == XK_Escape && g_running) {
        cancel_run();
        return false;
    }
    if (sym == XK_Tab || sym == XK_ISO_Left_Tab) {
        move_focus(sym == XK_ISO_Left_Tab || (e.state & ShiftMask) ? -1 : 1);
        return true;
    }
    if (g_focus < 0) return false;
    WidgetRow& r = g_rows[g_focus];
    if (r.entry) return r.entry->on_key(sym, buf, e.state, e.time);
    if (r.view) return r.view->on_key(sym, buf, e.state) && !redraw_inside(*r.view);
    return false;
}

bool on_button_press(const XButtonEvent& e) {
    const int at = row_at(e.x, e.y);
    if (e.button == 4 || e.button == 5) {
        // The wheel scrolls what is under the pointer, wherever the focus is.
        GtkTextView* v = at >= 0 ? g_rows[at].view : nullptr;
        return v && v->on_button_press(e.x, e.y, e.button, e.state) && !redraw_inside(*v);
    }
    if (e.button == 1) {
        g_focus = at >= 0 && focusable(g_rows[at]) ? at : at >= 0 && g_rows[at].button ? g_focus : -1;
        sync_focus();
    }
    bool redraw = e.button == 1;  // the focus may have moved
    if (at >= 0) {
        WidgetRow& r = g_rows[at];
        if (r.button) redraw |= r.button->on_button_press(e.x, e.y, e.button);
        if (r.entry) redraw |= r.entry->on_button_press(e.x, e.y, e.button, e.time);
        if (r.view) redraw |= r.view->on_button_press(e.x, e.y, e.button, e.state);
        sync_focus();
    }
    return redraw;
}

bool on_button_release(const XButtonEvent& e) {
    bool redraw = false;
    for (WidgetRow& r : g_rows) {
        if (r.button) redraw |= r.button->on_button_release(e.x, e.y, e.button);
        if (r.view) redraw |= r.view->on_button_release(e.button);
        if (r.entry && e.button == 1 && r.entry->dragging) {
            r.entry->dragging = false;
            redraw = true;
        }
    }
    return redraw;
}

bool on_motion(const XMotionEvent& e) {
    bool redraw = false;
    for (WidgetRow& r : g_rows) {
        if (r.entry && r.entry->dragging) redraw |= r.entry->on_motion(e.x, e.y);
        if (r.view && r.view->dragging) redraw |= r.view->on_motion(e.x, e.y);
    }
    return redraw;
}

bool on_configure(const XConfigureEvent& e) {
    if (e.window != g_window || (e.width == g_width && e.height == g_height)) return false;
    g_width = e.width;
    g_height = e.height;
    layout(g_width, g_height);
    return true;
}

}  // namespace

void gui_init_threads() {
    XInitThreads();
}

void copy_to_clipboard(const std::string& text) {
    xf::clipboard_set(g_display, g_window, text, xf::Selection::clipboard);
}

// Under the display lock, which the screenshot holds too: it never sees half a frame.
void draw_all() {
    XLockDisplay(g_display);
    // Asked before drawing: what is drawn into a window not yet shown is lost.
    XWindowAttributes a;
    const bool known = XGetWindowAttributes(g_display, g_window, &a);
    const bool shown = known && a.map_state == IsViewable;
    XClearWindow(g_display, g_window);
    for (WidgetRow& r : g_rows) with_widget(r, [](auto& w) { w.draw(); });
    XFlush(g_display);
    // With the attributes from before drawing: should the size have changed meanwhile,
    // the copy's missing parts mark it incomplete, or present finds the sizes differ.
    if (known) xf::retained_capture(g_display, g_window, a);
    if (shown) pv_note_frame_shown();
    XUnlockDisplay(g_display);
}

bool gui_setup() {
    if (!g_theme) g_theme = g_opts.theme;
    g_display = XOpenDisplay(nullptr);
    if (!g_display) {
        std::fputs("treeseal: cannot open display\n", stderr);
        return false;
    }
    g_default_error = XSetErrorHandler(on_x_error);
    int screen = PVXDefaultScreen(g_display);
    int x = 20, y = 20;
    int w = std::max(g_opts.width ? g_opts.width : 760, kMinWidth);
    int h = std::max(g_opts.height ? g_opts.height : 560, kMinHeight);
    if (g_opts.fullscreen) {
        x = y = 0;
        w = PVXDisplayWidth(g_display, screen) - 2;
        h = PVXDisplayHeight(g_display, screen) - 2;
    }
    g_background = background_pixel(screen);
    g_window = XCreateSimpleWindow(g_display, PVXRootWindow(g_display, screen), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 1, PVXBlackPixel(g_display, screen), g_background);
    // Only the Win32 layer reports a window it could not make (under Wine, no
    // reachable X server); waiting on a window that is not there would hang.
    if (!g_window) {
        std::fputs("treeseal: cannot open display\n", stderr);
        XCloseDisplay(g_display);
        g_display = nullptr;
        return false;
    }
    pv_log_identity().app = "treeseal";
    pv_start_common(g_display, g_window);
    XStoreName(g_display, g_window, "treeseal - ferncase");
    XSelectInput(g_display, g_window, kEventMask);
    g_wm_delete = XInternAtom(g_display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(g_display, g_window, &g_wm_delete, 1);
    if (g_opts.fullscreen) {
        // The display less two pixels each way, and no frame around it.
        long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations given; decorations: none
        Atom hints_atom = XInternAtom(g_display, "_MOTIF_WM_HINTS", False);
        XChangeProperty(g_display, g_window, hints_atom, hints_atom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(motif), 5);
    }
    XSizeHints hints{};
    hints.flags = PMinSize;
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    XSetWMNormalHints(g_display, g_window, &hints);
    XMapWindow(g_display, g_window);
    g_gc = PVXDefaultGC(g_display, screen);

    g_owned_styles = new SStyle_Manager();
    g_owned_styles->display = g_display;
    g_owned_styles->window = g_window;
    g_owned_styles->screen = screen;
    g_owned_styles->gc = g_gc;
    g_styles = g_owned_styles;
    add_styles(*g_styles);

    create_widgets(screen);
    g_width = w;
    g_height = h;
    layout(w, h);
    sync_focus();
    install_callbacks();
    show_mock("mock data (launch)");
    draw_all();
    return true;
}

// The window is closed or gone: nothing is drawn again.
static int close_window() {
    end_run_for_close();
    xf::clipboard_reset();
    XCloseDisplay(g_display);
    delete g_owned_styles;
    g_owned_styles = nullptr;
    g_styles = nullptr;
    return 0;
}

int gui_run_loop() {
    for (;;) {
        XEvent e;
        xf::next_event(g_display, e);
        bool redraw = xf::clipboard_handle_event(g_display, e);
        switch (e.type) {
        case KeyPress:
            redraw = on_key_press(e.xkey);
            break;
        case ButtonPress:
            redraw = on_button_press(e.xbutton);
            break;
        case ButtonRelease:
            redraw = on_button_release(e.xbutton);
            break;
        case MotionNotify:
            redraw = on_motion(e.xmotion);
            break;
        case Expose:
            redraw = !xf::retained_present(g_display, g_window, e.xexpose.x, e.xexpose.y, e.xexpose.width,
                                           e.xexpose.height);
            break;
        case ConfigureNotify:
            redraw = on_configure(e.xconfigure);
            break;
        case ClientMessage:
            if (e.xclient.message_type == background_tick_atom(g_display)) {
                on_tick();
                break;
            }
            if (static_cast<Atom>(e.xclient.data.l[0]) == g_wm_delete) return close_window();
            break;
        case DestroyNotify:
            if (e.xdestroywindow.window == g_window) g_window_gone = true;
            break;
        default:
            break;
        }
        if (g_window_gone) return close_window();
        if (redraw) draw_all();
    }
}

int gui_main() {
    if (!gui_setup()) return 1;
    return gui_run_loop();
}
