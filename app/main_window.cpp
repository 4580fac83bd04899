#include "app/main_window.h"

#include <atomic>
#include <cstdio>

#include "app/actions.h"
#include "app/gui.h"
#include "app/gui_state.h"
#include "framework/options.h"
#include "framework/service.h"
#include "framework/service_thread.h"
#include "toolkit/next_event.h"
#include "toolkit/retained.h"
#include "xwin32/xlib.h"

GtkLabel* g_dir_label = nullptr;
GtkLabel* g_manifest_label = nullptr;
GtkLabel* g_hint_label = nullptr;
GtkLabel* g_status_label = nullptr;
GtkLabel* g_summary_label = nullptr;
GtkEntry* g_dir_entry = nullptr;
GtkEntry* g_manifest_entry = nullptr;
GtkEntry* g_focused_entry = nullptr;
GtkButton* g_create_button = nullptr;
GtkButton* g_verify_button = nullptr;
GtkButton* g_selftest_button = nullptr;
GtkButton* g_mock_button = nullptr;
GtkTextView* g_view = nullptr;

namespace {

const char* kFont = "-misc-fixed-medium-r-normal--13-*";
const long kEventMask =
    KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask | StructureNotifyMask;

Atom g_wm_delete = 0;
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

void create_widgets(int screen) {
    g_dir_label = make_label("Directory:", 17, 115);
    g_manifest_label = make_label("Manifest:", 57, 115);
    g_hint_label = make_label("Create writes the manifest; Verify only reads. Empty manifest = <dir>/MANIFEST.sha256",
                              97, 720);
    g_dir_entry = make_entry("directory tree (required, nothing scanned yet)", 12);
    g_manifest_entry = make_entry("manifest path (empty = <dir>/MANIFEST.sha256)", 52);
    g_focused_entry = g_dir_entry;
    g_create_button = make_button("Create manifest", 20, 170);
    g_verify_button = make_button("Verify manifest", 200, 170);
    g_selftest_button = make_button("Run selftest", 380, 140);
    g_mock_button = make_button("Show example data", 530, 170);
    g_status_label = make_label("", 176, 720);
    g_view = new GtkTextView(g_display, screen, g_window, g_gc, g_styles, 20, 204, 740, 512);
    g_summary_label = make_label("", 520, 720);
}

void install_callbacks() {
    g_create_button->on_click = [] {
        run_action(true);
        draw_all();
    };
    g_verify_button->on_click = [] {
        run_action(false);
        draw_all();
    };
    g_selftest_button->on_click = [] {
        run_selftest_action();
        draw_all();
    };
    g_mock_button->on_click = [] {
        show_mock("mock data");
        draw_all();
    };
    auto verify = [] {
        run_action(false);
        draw_all();
    };
    g_dir_entry->on_activate = verify;
    g_manifest_entry->on_activate = verify;
}

bool on_key_press(XKeyEvent& e) {
    char buf[32];
    KeySym sym = 0;
    int n = XLookupString(&e, buf, 31, &sym, nullptr);
    buf[n > 0 ? n : 0] = '\0';
    if (g_focused_entry->on_key(sym, buf)) return true;
    for (GtkButton* b : {g_create_button, g_verify_button, g_selftest_button, g_mock_button})
        if (b->on_key(sym, buf)) return true;
    return g_view->on_key(sym, buf);
}

void apply_focus_rule(int x, int y) {
    if (x < 145 || x >= 740) return;
    if (y >= 12 && y < 44) g_focused_entry = g_dir_entry;
    if (y >= 52 && y < 84) g_focused_entry = g_manifest_entry;
}

bool on_button_press(const XButtonEvent& e) {
    apply_focus_rule(e.x, e.y);
    for (GtkButton* b : {g_create_button, g_verify_button, g_selftest_button, g_mock_button})
        if (b->on_button_press(e.x, e.y, e.button)) return true;
    if (g_view->on_button_press(e.x, e.y, e.button)) return true;
    if (g_dir_entry->on_button_press(e.x, e.y, e.button)) return true;
    return g_manifest_entry->on_button_press(e.x, e.y, e.button);
}

bool on_button_release(const XButtonEvent& e) {
    for (GtkButton* b : {g_create_button, g_verify_button, g_selftest_button, g_mock_button})
        if (b->on_button_release(e.x, e.y, e.button)) return true;
    if (e.button != 1) return false;
    for (GtkEntry* en : {g_dir_entry, g_manifest_entry}) {
        if (en->dragging) {
            en->dragging = false;
            return true;
        }
    }
    return false;
}

bool on_motion(const XMotionEvent& e) {
    if (g_dir_entry->dragging && g_dir_entry->on_motion(e.x, e.y)) return true;
    return g_manifest_entry->dragging && g_manifest_entry->on_motion(e.x, e.y);
}

}  // namespace

void gui_init_threads() {
    XInitThreads();
}

void draw_all() {
    XClearWindow(g_display, g_window);
    g_dir_label->draw();
    g_manifest_label->draw();
    g_hint_label->draw();
    g_dir_entry->draw();
    g_manifest_entry->draw();
    g_create_button->draw();
    g_verify_button->draw();
    g_selftest_button->draw();
    g_mock_button->draw();
    g_status_label->draw();
    g_view->draw();
    g_summary_label->draw();
    XFlush(g_display);
    xf::retained_capture(g_display, g_window);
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
    int w = g_opts.width ? g_opts.width : 760;
    int h = g_opts.height ? g_opts.height : 560;
    if (g_opts.fullscreen) {
        x = y = 0;
        w = PVXDisplayWidth(g_display, screen) - 2;
        h = PVXDisplayHeight(g_display, screen) - 2;
    }
    g_window = XCreateSimpleWindow(g_display, PVXRootWindow(g_display, screen), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 1, PVXBlackPixel(g_display, screen),
                                   background_pixel(screen));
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
    install_callbacks();
    show_mock("mock data (launch)");
    draw_all();
    return true;
}

// The window is closed or gone: nothing is drawn again.
static int close_window() {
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
        bool redraw = false;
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
        case ClientMessage:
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
