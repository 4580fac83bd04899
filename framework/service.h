#pragma once
#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

// Display-free core of the service thread: stop flag, wake-up pipe, logger handling, timing loop.

// Atomic, not only volatile: the signal may run its handler on another thread than
// the one that reads the flag. Lock-free, so the handler may set it.
extern std::atomic<int> g_pv_stop;
static_assert(std::atomic<int>::is_always_lock_free);
extern int g_pv_wait[2];  // read end, write end; -1 while there is no pipe
// Set once the window has been drawn whole while it was shown: a screenshot taken
// before that (a slow first frame on a busy machine) would show a half-drawn window.
extern std::atomic<bool> g_pv_frame_shown;
void pv_note_frame_shown();

// What the application writes into its CSV log rows.
struct PvLogIdentity {
    std::string app;
    std::vector<std::string> columns;
};
PvLogIdentity& pv_log_identity();

// Creates the wake-up pipe; on failure g_pv_wait stays -1, -1.
void pv_open_wake_pipe();
// Installs the SIGTERM and SIGINT handlers that set g_pv_stop and write the wake byte.
void pv_install_stop_handlers();
// Closes g_logger under g_log_mu (a "shutdown" row first); safe to call repeatedly.
void pv_close_logger();

struct PvServicePlan {
    bool screenshot = false;
    bool log = false;
    double interval = 5.0;  // seconds between "sample" rows
    double settle = 2.0;    // seconds before the screenshot
    // The screenshot also waits for g_pv_frame_shown, at most frame_wait seconds past
    // the settle time; after that it takes what the window shows.
    bool wait_for_frame = false;
    double frame_wait = 30.0;
};

// The settle time: PAVO_SCREENSHOT_DELAY (seconds, more than 0) or the default;
// warning is set when the variable holds something else.
double pv_screenshot_delay(std::string& warning);

// Runs until the stop flag is seen (returns 0) or the screenshot is due (returns what
// take_screenshot returns): settle seconds after the start and, with wait_for_frame,
// once a frame was shown. Never ends on its own otherwise.
int pv_service_loop(const PvServicePlan& plan, const std::function<int()>& take_screenshot);
