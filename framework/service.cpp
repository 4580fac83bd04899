#include "framework/service.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "framework/csv_logger.h"
#include "framework/framework_platform.h"

std::atomic<int> g_pv_stop{0};
int g_pv_wait[2] = {-1, -1};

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
        log_sample();
        next_sample = plan.interval;
    }
    while (!g_pv_stop) {
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
        double t = static_cast<double>(ms) / 1000.0;
        if (plan.screenshot && t >= plan.settle) return take_screenshot();
        if (plan.log && t >= next_sample) {
            log_sample();
            next_sample += plan.interval;
            if (t >= next_sample) next_sample = t + plan.interval;  // skip missed samples, no burst
        }
        double h;
        if (plan.screenshot && plan.log)
            h = (next_sample < plan.settle ? next_sample : plan.settle) - t;
        else if (plan.screenshot)
            h = plan.settle - t;
        else if (plan.log && next_sample >= 0)
            h = next_sample - t;
        else
            h = 3600;
        if (h > 0) pv_wait_readable(g_pv_wait[0], h);
    }
    return 0;
}
