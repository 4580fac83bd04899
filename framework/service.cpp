/*
 * Runs the timed work of the service thread: log samples at an interval, one screenshot, and an
 * end on SIGTERM or SIGINT. The signal handler sets g_pv_stop and writes to the pipe on which
 * pv_service_loop waits, so a stop cuts a long wait short. The pipe has to be opened before the
 * handlers are installed, or the handler finds no write end. The functions here that touch
 * g_logger hold g_log_mu.
 */
#include "framework/service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "framework/csv_logger.h"
#include "framework/framework_platform.h"

std::atomic<int> g_pv_stop{0};
int g_pv_wait[2] = {-1, -1};
std::atomic<bool> g_pv_frame_shown{false};

void pv_note_frame_shown() { g_pv_frame_shown = true; }

double pv_screenshot_delay(std::string& warning) {
    const double fallback = PvServicePlan().settle;
    const char* v = std::getenv("PAVO_SCREENSHOT_DELAY");
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    // Refuses trailing text such as "2s" and more than a day; !(d > 0.0) also catches NaN, which d
    // <= 0.0 would let through.
    if (*end != '\0' || !(d > 0.0) || d > 86400.0) {
        warning = std::string("warning: PAVO_SCREENSHOT_DELAY='") + v + "' is not a number of seconds; using " +
                  std::to_string(static_cast<int>(fallback));
        return fallback;
    }
    return d;
}

PvLogIdentity& pv_log_identity() {
    static PvLogIdentity id;
    return id;
}

void pv_open_wake_pipe() {
    int fds[2];
    if (pv_make_pipe(fds)) {
        g_pv_wait[0] = fds[0];
        g_pv_wait[1] = fds[1];
    }
}

static void on_stop_signal(int) {
    // The flag is set before the byte is written, so that the woken loop finds it set.
    g_pv_stop = 1;
    if (g_pv_wait[1] >= 0) pv_write_wake_byte(g_pv_wait[1]);
}

void pv_install_stop_handlers() {
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGINT, on_stop_signal);
}

void pv_close_logger() {
    std::lock_guard<std::mutex> lock(g_log_mu);
    if (g_logger.fp && !g_logger.closed) g_logger.close();
}

static void log_sample() {
    std::lock_guard<std::mutex> lock(g_log_mu);
    if (g_logger.fp) g_logger.log({}, "sample");
}

int pv_service_loop(const PvServicePlan& plan, const std::function<int()>& take_screenshot) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    double next_sample = 0;
    if (plan.log) {
        // The first row is logged at once, the next one an interval later.
        log_sample();
        next_sample = plan.interval;
    }
    // With the defaults this is 2 + 30 = 32 seconds after the start.
    const double give_up = plan.settle + plan.frame_wait;
    while (!g_pv_stop) {
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
        double t = static_cast<double>(ms) / 1000.0;
        const bool drawn = !plan.wait_for_frame || g_pv_frame_shown || t >= give_up;
        // Tested before the sampling, so a due screenshot ends the loop without another "sample"
        // row.
        if (plan.screenshot && t >= plan.settle && drawn) return take_screenshot();
        if (plan.log && t >= next_sample) {
            log_sample();
            next_sample += plan.interval;
            // With an interval of 5, a sample due at 5 but reached at 17 is logged once;
            // next_sample becomes 10, which is already past, and so 22.
            if (t >= next_sample) next_sample = t + plan.interval;  // skip missed samples, no burst
        }
        // Past the settle time the frame is looked for every 20 ms; a signal still wakes the wait.
        double shot_at = t < plan.settle ? plan.settle : std::min(t + 0.02, give_up);
        double h;
        if (plan.screenshot && plan.log)
            h = (next_sample < shot_at ? next_sample : shot_at) - t;
        else if (plan.screenshot)
            h = shot_at - t;
        else if (plan.log && next_sample >= 0)
            h = next_sample - t;
        else
            h = 3600;
        // When the next event is already due, h is not positive and the loop goes round again
        // without waiting.
        if (h > 0) pv_wait_readable(g_pv_wait[0], h);
    }
    return 0;
}
