#include "manifest/hash_pipeline.h"

#include "manifest/manifest.h"

HashPipeline::HashPipeline(int threads, Sink sink) : sink_(std::move(sink)) {
    if (threads <= 1) return;
    // A few slots per thread keep workers busy while memory stays bounded.
    ring_.resize(size_t(threads) * 4);
    for (int i = 0; i < threads; i++) workers_.emplace_back([this] { worker(); });
}

HashPipeline::~HashPipeline() { finish(); }

static void run_job(HashJob& job) {
    if (job.hash) job.rc = hash_file(job.path.c_str(), job.hex);
}

void HashPipeline::submit(std::string path, std::string label, bool hash) {
    if (workers_.empty()) {
        HashJob job{std::move(path), std::move(label), hash};
        run_job(job);
        sink_(job);
        return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (tail_ - head_ == ring_.size()) deliver_ready(lock, true);
    Slot& s = ring_[tail_ % ring_.size()];
    s.job = HashJob{std::move(path), std::move(label), hash};
    s.state = SlotState::queued;
    tail_++;
    work_cv_.notify_one();
    deliver_ready(lock, false);
}

// Delivers finished results from the head; with wait_for_head, at least one.
void HashPipeline::deliver_ready(std::unique_lock<std::mutex>& lock, bool wait_for_head) {
    for (;;) {
        if (head_ == tail_) return;
        Slot& s = ring_[head_ % ring_.size()];
        if (s.state != SlotState::done) {
            if (!wait_for_head) return;
            done_cv_.wait(lock, [&] { return s.state == SlotState::done; });
        }
        HashJob job = std::move(s.job);
        s.state = SlotState::free;
        head_++;
        wait_for_head = false;
        lock.unlock();
        sink_(job);
        lock.lock();
    }
}

void HashPipeline::finish() {
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mu_);
    while (head_ != tail_) deliver_ready(lock, true);
    stopping_ = true;
    work_cv_.notify_all();
    lock.unlock();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void HashPipeline::worker() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        work_cv_.wait(lock, [&] { return stopping_ || next_ != tail_; });
        if (next_ == tail_) return;
        Slot& s = ring_[next_ % ring_.size()];
        next_++;
        s.state = SlotState::running;
        lock.unlock();
        run_job(s.job);
        lock.lock();
        s.state = SlotState::done;
        done_cv_.notify_all();
    }
}
