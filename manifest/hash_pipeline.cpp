#include "manifest/hash_pipeline.h"

#include <algorithm>

#include "manifest/manifest.h"

namespace {
// Room for thousands of small files behind a large one at the head, so the
// workers go on meanwhile; a slot is a few hundred bytes.
constexpr size_t kMinSlots = 4096;
// Waking a sleeping worker is a system call: wake one only once this many jobs wait.
constexpr size_t kWakeBatch = 32;
// Jobs the walk fills in before it takes the lock to hand them over, so the
// lock is not passed back and forth with the workers for every file.
constexpr size_t kStageBatch = 32;
// Jobs a worker claims at once, so a run of small files costs one lock round trip;
// a claim stops short of a file that would take it past kClaimBytes, so two
// large files side by side go to two workers.
constexpr size_t kMaxClaim = 32;
constexpr uint64_t kClaimBytes = 1 << 20;
}  // namespace

HashPipeline::HashPipeline(int threads, Sink sink)
    : sink_(std::move(sink)), progress_(progress_line_if_wanted(size_t(std::max(threads, 1)))) {
    if (threads <= 1) return;
    threads_ = size_t(threads);
    ring_.resize(std::max(threads_ * 4, kMinSlots));
    for (size_t i = 0; i < threads_; i++) {
        ProgressSlot* slot = progress_ ? progress_->slot(i) : nullptr;
        workers_.emplace_back([this, slot] { worker(slot); });
    }
}

HashPipeline::~HashPipeline() { finish(); }

static void run_job(HashJob& job, ProgressSlot* progress) {
    if (!job.hash) return;
    job.rc = job.dir ? hash_file_at(job.dir.get(), job.name, job.hex, progress, job.path.c_str())
                     : hash_file(job.path.c_str(), job.hex, progress);
    job.dir.reset();  // an open directory is a descriptor: give it back early
    if (progress) progress->add_file();
}

void HashPipeline::submit(std::string path, std::string label, bool hash, uint64_t size) {
    submit(HashJob{.path = std::move(path), .label = std::move(label), .hash = hash, .size = size});
}

void HashPipeline::submit(HashJob job) {
    if (workers_.empty()) {
        run_job(job, progress_ ? progress_->slot(0) : nullptr);
        sink_(job);
        return;
    }
    // Only this thread moves head_ and tail_, and no worker looks past tail_, so
    // the slots after it are filled without the lock.
    if (tail_ + staged_ - head_ == ring_.size()) {
        std::unique_lock<std::mutex> lock(mu_);
        publish(lock);
        deliver_ready(lock, true);
    }
    Slot& s = ring_[(tail_ + staged_) % ring_.size()];
    s.job = std::move(job);
    s.state = SlotState::queued;
    if (++staged_ < kStageBatch) return;
    std::unique_lock<std::mutex> lock(mu_);
    publish(lock);
    deliver_ready(lock, false);
}

void HashPipeline::publish(std::unique_lock<std::mutex>&) {
    tail_ += staged_;
    staged_ = 0;
    if (idle_ > 0 && tail_ - next_ >= kWakeBatch) work_cv_.notify_one();
}

// Delivers finished results from the head; with wait_for_head, at least one.
void HashPipeline::deliver_ready(std::unique_lock<std::mutex>& lock, bool wait_for_head) {
    for (;;) {
        if (head_ == tail_) return;
        Slot& s = ring_[head_ % ring_.size()];
        if (s.state != SlotState::done) {
            if (!wait_for_head) return;
            if (idle_ > 0) work_cv_.notify_all();  // jobs short of a wake batch wait unclaimed
            head_waiting_ = true;
            done_cv_.wait(lock, [&] { return s.state == SlotState::done; });
            head_waiting_ = false;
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

void HashPipeline::drain() {
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mu_);
    publish(lock);
    while (head_ != tail_) deliver_ready(lock, true);
}

void HashPipeline::finish() {
    if (!workers_.empty()) {
        drain();
        std::unique_lock<std::mutex> lock(mu_);
        stopping_ = true;
        work_cv_.notify_all();
        lock.unlock();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }
    progress_.reset();  // erased before the caller prints anything
}

void HashPipeline::worker(ProgressSlot* progress) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        idle_++;
        work_cv_.wait(lock, [&] { return stopping_ || next_ != tail_; });
        idle_--;
        if (next_ == tail_) return;
        // At most an even share of what waits, so the other workers get some too.
        size_t limit = std::min(kMaxClaim, (tail_ - next_ + threads_ - 1) / threads_);
        size_t first = next_, take = 0;
        for (uint64_t bytes = 0; take < limit; take++) {
            Slot& s = ring_[(first + take) % ring_.size()];
            if (take > 0 && bytes + s.job.size > kClaimBytes) break;
            bytes += s.job.size;
            s.state = SlotState::running;
        }
        next_ += take;
        lock.unlock();
        for (size_t i = first; i < first + take; i++) run_job(ring_[i % ring_.size()].job, progress);
        lock.lock();
        bool head_done = false;
        for (size_t i = first; i < first + take; i++) {
            ring_[i % ring_.size()].state = SlotState::done;
            head_done = head_done || i == head_;
        }
        if (head_waiting_ && head_done) done_cv_.notify_one();
    }
}
