#pragma once
// Work a worker may do before the walk needs it: the walk waits for a worker
// that has begun, and takes it back, to do itself, from one that has not.
#include <atomic>
#include <condition_variable>
#include <mutex>

class HeadStart {
public:
    // The worker's: false when the walk has taken it back.
    bool begin() {
        int expect = queued;
        return state_.compare_exchange_strong(expect, running);
    }
    void end() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            state_.store(done);
        }
        cv_.notify_all();
    }
    // The walk's: true once a worker has done it, false when none had begun.
    bool wait_done() {
        int expect = queued;
        if (state_.compare_exchange_strong(expect, taken)) return false;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return state_.load() == done; });
        return true;
    }
    // The walk will not need it: no worker begins it now.
    void cancel() {
        int expect = queued;
        state_.compare_exchange_strong(expect, taken);
    }

private:
    enum State { queued, running, done, taken };
    std::atomic<int> state_{queued};
    std::mutex mu_;
    std::condition_variable cv_;
};
