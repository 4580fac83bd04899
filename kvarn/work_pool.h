#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kvarn {

// A fixed set of worker threads running submitted jobs in submission order.
class WorkPool {
public:
    explicit WorkPool(unsigned threads);
    ~WorkPool();
    template <class R>
    std::future<R> submit(std::function<R()> job) {
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        std::future<R> f = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mu_);
            jobs_.push_back([task] { (*task)(); });
        }
        cv_.notify_one();
        return f;
    }

private:
    void run();
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

}  // namespace kvarn
