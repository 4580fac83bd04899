#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kvarn {

// A fixed set of worker threads. Among the jobs waiting, the one with the
// largest weight runs first (ties in submission order): starting long jobs
// early keeps the last ones from running alone at the end.
class WorkPool {
public:
    explicit WorkPool(unsigned threads);
    ~WorkPool();
    template <class R>
    std::future<R> submit(std::function<R()> job, uint64_t weight = 0) {
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        std::future<R> f = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mu_);
            jobs_.emplace(Key{weight, seq_++}, [task] { (*task)(); });
        }
        cv_.notify_one();
        return f;
    }

private:
    void run();
    std::mutex mu_;
    std::condition_variable cv_;
    struct Key {
        uint64_t weight, seq;
        bool operator<(const Key& o) const { return weight != o.weight ? weight > o.weight : seq < o.seq; }
    };
    std::map<Key, std::function<void()>> jobs_;
    uint64_t seq_ = 0;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

}  // namespace kvarn
