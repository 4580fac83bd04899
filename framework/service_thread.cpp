/*
 * Connects the parsed options to the service loop. pv_start_common prepares the pipe, the log and
 * the signal handlers, then leaves a detached thread to run pv_common_thread. That thread ends the
 * whole process, and the loop's result is the exit code: 0 after a stop or a written screenshot, 1
 * after a failed one. A log that cannot be opened ends the process with 2 before the thread
 * starts.
 */
#include "framework/service_thread.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/csv_logger.h"
#include "framework/framework_platform.h"
#include "framework/options.h"
#include "framework/screenshot.h"
#include "framework/service.h"

static int take_screenshot(Display* dpy, Window window) {
    std::string err;
    // The lock is held through the retries, their pauses and the file write, so other threads that
    // lock this display wait that long.
    XLockDisplay(dpy);
    bool ok = pv_screenshot_window(dpy, window, 0, 0, g_opts.screenshot_path, err);
    XUnlockDisplay(dpy);
    if (!ok) {
        std::fprintf(stderr, "error: %s\n", err.c_str());
        std::fflush(stderr);
        return 1;
    }
    // A negative verbosity silences this line but not the errors above.
    if (g_opts.verbosity >= 0) {
        std::fprintf(stderr, "screenshot written to %s\n", g_opts.screenshot_path.c_str());
        std::fflush(stderr);
    }
    return 0;
}

void pv_common_thread(Display* dpy, Window window) {
    PvServicePlan plan;
    plan.screenshot = !g_opts.screenshot_path.empty();
    plan.log = !g_opts.log_path.empty();
    plan.interval = g_opts.interval;
    plan.wait_for_frame = true;
    std::string warning;
    plan.settle = pv_screenshot_delay(warning);
    if (!warning.empty()) {
        std::fprintf(stderr, "%s\n", warning.c_str());
        std::fflush(stderr);
    }
    int rc = pv_service_loop(plan, [&] { return take_screenshot(dpy, window); });
    pv_close_logger();
    pv_exit_now(rc);
}

void pv_start_common(Display* dpy, Window window) {
    if (g_opts.log_path.empty() && g_opts.screenshot_path.empty()) return;
    pv_open_wake_pipe();
    if (!g_opts.log_path.empty()) {
        std::string err;
        const PvLogIdentity& id = pv_log_identity();
        if (!g_logger.open(g_opts.log_path, id.app, id.columns, err)) {
            std::fprintf(stderr, "error: %s\n", err.c_str());
            std::exit(2);
        }
        // Covers an exit that does not come from the service thread; pv_close_logger does nothing
        // the second time.
        std::atexit(pv_close_logger);
    }
    pv_install_stop_handlers();
    // Started last, so the thread finds the pipe, the log and the handlers ready.
    std::thread(pv_common_thread, dpy, window).detach();
}
