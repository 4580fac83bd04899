/*
 * Workers take jobs from a shared map under the mutex and run them outside it, until the
 * destructor stops and joins them.
 */
#include "kvarn/work_pool.h"

namespace kvarn {

WorkPool::WorkPool(unsigned threads) {
    for (unsigned i = 0; i < threads; i++) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            // Empty here means stopping, so jobs already queued still run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.begin()->second);
            jobs_.erase(jobs_.begin());
        }
        job();
    }
}

}  // namespace kvarn
