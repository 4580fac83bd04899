// Times the window's first complete frame, full redraws (draw_all) and one XFlush with
// nothing drawn since the last, on either build (the Windows one under Wine).
// With --wheel-lines N it also times wheel steps (a notch down and the redraw
// the window makes for it) through a view of N lines.
// With GUI_BENCH_COMMON=1 in the environment, the full redraw times only the twelve
// widgets the window had before its Exclude, Update, Stamps and Digest rows, at
// the places and with the texts they had then, drawn as draw_all drew them then
// (clear, the widgets, flush, keep the frame): the same work an earlier build's
// draw_all does, which ignores the variable.
// usage: gui_bench [--frames N] [--wheel-lines N] [common options such as --theme NAME]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/gui.h"
#include "app/gui_state.h"
#include "app/main_window.h"
#include "framework/options.h"
#include "toolkit/retained.h"
#include "toolkit/widget.h"
#include "xwin32/xlib.h"

const PvTheme* g_theme = nullptr;

using clk = std::chrono::steady_clock;

static double ms_since(clk::time_point t) {
    return std::chrono::duration<double, std::milli>(clk::now() - t).count();
}

struct Stats {
    double median, mean, p95, min;
};

static Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return {v[v.size() / 2], sum / double(v.size()), v[v.size() * 95 / 100], v.front()};
}

// A widget of any kind, put in place and drawn.
struct Placed {
    std::function<void()> draw;
};

template <class W>
static Placed place(W* w, int x1, int y1, int x2, int y2) {
    w->x1 = x1;
    w->y1 = y1;
    w->x2 = x2;
    w->y2 = y2;
    return {[w] { w->draw(); }};
}

// The twelve widgets in the earlier window's drawing order, at its places in a 760x560 window.
static std::vector<Placed> earlier_set() {
    g_hint_label->text = "Create writes the manifest; Verify only reads. Empty manifest = <dir>/MANIFEST.sha256";
    return {place(g_dir_label, 20, 17, 135, 39),        place(g_manifest_label, 20, 57, 135, 79),
            place(g_hint_label, 20, 97, 740, 119),      place(g_dir_entry, 145, 12, 740, 44),
            place(g_manifest_entry, 145, 52, 740, 84),  place(g_create_button, 20, 132, 190, 166),
            place(g_verify_button, 200, 132, 370, 166), place(g_selftest_button, 380, 132, 520, 166),
            place(g_mock_button, 530, 132, 700, 166),   place(g_status_label, 20, 176, 740, 198),
            place(g_view, 20, 204, 740, 512),           place(g_summary_label, 20, 520, 740, 542)};
}

static void draw_set(const std::vector<Placed>& set) {
    XClearWindow(g_display, g_window);
    for (const Placed& p : set) p.draw();
    XFlush(g_display);
    xf::retained_capture(g_display, g_window);
}

int main(int argc, char** argv) {
    const clk::time_point t0 = clk::now();
    int frames = 200;
    int wheel_lines = 0;
    std::vector<char*> args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--wheel-lines") && i + 1 < argc)
            wheel_lines = std::atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    gui_init_threads();
    if (pv_options_parse(static_cast<int>(args.size()), args.data(), "gui_bench", "1", nullptr, {}, {}, g_opts) != 0)
        return 2;
    g_theme = g_opts.theme;
    if (!gui_setup()) return 1;

    // The first complete frame: the redraw that answers the first Expose, finished on the server.
    for (;;) {
        XEvent e;
        XNextEvent(g_display, &e);
        if (e.type != Expose) continue;
        if (!xf::retained_present(g_display, g_window, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height))
            draw_all();
        XSync(g_display, False);
        break;
    }
    double first = ms_since(t0);

    const char* common = std::getenv("GUI_BENCH_COMMON");
    std::vector<Placed> set;
    if (common && !std::strcmp(common, "1")) {
        set = earlier_set();
        std::printf("twelve_widgets_as_before\n");
    }
    std::vector<double> t, f;
    for (int i = 0; i < frames; ++i) {
        clk::time_point s = clk::now();
        if (set.empty())
            draw_all();
        else
            draw_set(set);
        XSync(g_display, False);
        t.push_back(ms_since(s));
    }
    // An XFlush with nothing drawn since the last: on Windows it copies nothing to the window.
    for (int i = 0; i < frames; ++i) {
        clk::time_point s = clk::now();
        XFlush(g_display);
        f.push_back(ms_since(s));
    }
    Stats d = stats(t), p = stats(f);
    std::printf("first_frame_ms %.1f draw_all_ms median %.2f mean %.2f p95 %.2f min %.2f xflush_ms median %.3f "
                "p95 %.3f frames %d\n",
                first, d.median, d.mean, d.p95, d.min, p.median, p.p95, frames);
    if (wheel_lines > 0) {
        std::string text;
        char line[64];
        for (int i = 0; i < wheel_lines; ++i) {
            std::snprintf(line, sizeof line, "EXTRA dir%03d/sub/file%06d.txt\n", i % 1000, i);
            text += line;
        }
        g_view->text = text;
        draw_all();  // lays the rows out once, as showing a result does
        XSync(g_display, False);
        const int x = (g_view->x1 + g_view->x2) / 2, y = (g_view->y1 + g_view->y2) / 2;
        std::vector<double> w;
        for (int i = 0; i < frames; ++i) {
            clk::time_point s = clk::now();
            // As the window's loop does: the inside alone while the frame stays.
            g_view->on_button_press(x, y, 5, 0);
            if (g_view->draw_text_only())
                xf::retained_capture(g_display, g_window);
            else
                draw_all();
            XSync(g_display, False);
            w.push_back(ms_since(s));
        }
        Stats ws = stats(w);
        std::printf("wheel_step_ms median %.2f p95 %.2f max %.2f lines %d top_row %d\n", ws.median, ws.p95,
                    *std::max_element(w.begin(), w.end()), wheel_lines, g_view->top_row);
    }
    XCloseDisplay(g_display);
    return 0;
}
