/*
 * Runs one piece of work on a worker thread while a ticker thread keeps waking the window's loop.
 * The worker stores its result and sets ended under the mutex, which stops the ticker;
 * background_take then joins both threads, moves the result out and frees the run. g_run stays set
 * until then, so a run that has ended but was not taken still blocks a new one.
 */
#include "app/background_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "toolkit/next_event.h"

namespace {

struct Run {
    std::thread worker;
    std::thread ticker;
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;  // under mu
    Result result;       // written by the worker before ended
};

Run* g_run = nullptr;  // the window's thread alone starts and takes runs

void join(Run* run) {
    run->worker.join();
    run->ticker.join();
}

}  // namespace

Atom background_tick_atom(Display* dpy) {
    static Atom atom = XInternAtom(dpy, "TREESEAL_RUN_TICK", False);
    return atom;
}

bool background_start(Display* dpy, Window window, std::function<Result()> work, int tick_ms) {
    if (g_run) return false;
    Run* run = new Run;
    const Atom type = background_tick_atom(dpy);
    run->worker = std::thread([run, dpy, window, type, work = std::move(work)] {
        Result r = work();
        {
            std::lock_guard<std::mutex> lock(run->mu);
            run->result = std::move(r);
            run->ended = true;
            run->cv.notify_all();
        }
        // The loop learns at once that the run ended, not by way of the ticker.
        xf::wake_loop(dpy, window, type);
    });
    run->ticker = std::thread([run, dpy, window, type, tick_ms] {
        std::unique_lock<std::mutex> lock(run->mu);
        while (!run->cv.wait_for(lock, std::chrono::milliseconds(tick_ms), [run] { return run->ended; })) {
            // The lock is let go during the wake, so the worker need not wait for it to store its
            // result.
            lock.unlock();
            xf::wake_loop(dpy, window, type);
            lock.lock();
        }
    });
    g_run = run;
    return true;
}

bool background_running() { return g_run != nullptr; }

bool background_take(Result* out) {
    if (!g_run) return false;
    {
        std::lock_guard<std::mutex> lock(g_run->mu);
        if (!g_run->ended) return false;
    }
    // Joined with mu released, since the ticker needs it to see ended and leave. After the join
    // neither thread uses the run, so it can be read without the lock and deleted.
    join(g_run);
    *out = std::move(g_run->result);
    delete g_run;
    g_run = nullptr;
    return true;
}

void background_wait(Result* out) {
    if (!g_run) return;
    {
        std::unique_lock<std::mutex> lock(g_run->mu);
        g_run->cv.wait(lock, [] { return g_run->ended; });
    }
    background_take(out);
}
