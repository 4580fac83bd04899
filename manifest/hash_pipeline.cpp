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

// on_large runs once the file is open and found large, before it is read.
template <class OnLarge>
static void run_job(HashJob& job, ProgressSlot* progress, OnLarge on_large) {
    if (!job.hash) return;
    if (job.dir) {
        OpenedCheck check;
        if (job.skip_ids || job.size == 0) {
            check = [&](const FileStamp& st) {
                if (job.skip_ids)
                    for (const FileId& id : *job.skip_ids)
                        if (id == st.id) return false;
                if (st.size > kClaimBytes) on_large();
                return true;
            };
        }
        // A name gone since the directory listed it stays kHashUnreadable: the
        // listing saw a file, so its loss is said, not hidden.
        job.rc = hash_file_at(job.dir.get(), job.name, job.hex, progress, job.path.c_str(), check);
    } else {
        job.rc = hash_file(job.path.c_str(), job.hex, progress);
    }
    job.dir.reset();  // an open directory is a descriptor: give it back early
    if (progress) progress->add_file();
}

static void run_job(HashJob& job, ProgressSlot* progress) {
    run_job(job, progress, [] {});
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

// Marks a run of jobs as running, from a returned run first; its length, 0 when none waits.
size_t HashPipeline::claim(size_t* first) {
    if (!returned_.empty()) {
        std::pair<size_t, size_t>& r = returned_.back();
        size_t take = std::min(kMaxClaim, (r.second - r.first + threads_ - 1) / threads_);
        *first = r.first;
        r.first += take;
        if (r.first == r.second) returned_.pop_back();
        for (size_t i = *first; i < *first + take; i++) ring_[i % ring_.size()].state = SlotState::running;
        return take;
    }
    // At most an even share of what waits, so the other workers get some too.
    size_t limit = std::min(kMaxClaim, (tail_ - next_ + threads_ - 1) / threads_);
    size_t take = 0;
    *first = next_;
    for (uint64_t bytes = 0; take < limit; take++) {
        Slot& s = ring_[(*first + take) % ring_.size()];
        if (take > 0 && bytes + s.job.size > kClaimBytes) break;
        bytes += s.job.size;
        s.state = SlotState::running;
    }
    next_ += take;
    return take;
}

void HashPipeline::worker(ProgressSlot* progress) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        idle_++;
        work_cv_.wait(lock, [&] { return stopping_ || next_ != tail_ || !returned_.empty(); });
        idle_--;
        size_t first;
        size_t end = claim(&first);
        if (end == 0) return;
        end += first;
        lock.unlock();
        for (size_t i = first; i < end; i++) {
            // A file of unknown size turned out large: the rest of the run goes
            // back, so it is hashed beside it rather than after it.
            run_job(ring_[i % ring_.size()].job, progress, [&] {
                if (i + 1 == end) return;
                std::lock_guard<std::mutex> back(mu_);
                for (size_t k = i + 1; k < end; k++) ring_[k % ring_.size()].state = SlotState::queued;
                returned_.push_back({i + 1, end});
                end = i + 1;
                if (idle_ > 0) work_cv_.notify_one();
            });
        }
        lock.lock();
        bool head_done = false;
        for (size_t i = first; i < end; i++) {
            ring_[i % ring_.size()].state = SlotState::done;
            head_done = head_done || i == head_;
        }
        if (head_waiting_ && head_done) done_cv_.notify_one();
    }
}
