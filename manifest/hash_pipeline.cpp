#include "manifest/hash_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "manifest/manifest.h"
#include "manifest/manifest_notes.h"
#include "manifest/small_batch.h"
#include "manifest/stamp_check.h"
#include "manifest/start_thread.h"

namespace {
// Room for thousands of small files behind a large one at the head, so the
// workers go on meanwhile; a slot is a few hundred bytes.
constexpr size_t kMinSlots = 4096;
// Waking a sleeping worker is a system call: wake one only once this many jobs wait.
constexpr size_t kWakeBatch = 32;
// While a worker is awake, it wakes the next sleeper itself when work piles up
// behind it, so the submitting thread (the walk, whose time is the run's) wakes
// one only when none is awake, or when this many wait (the awake ones may be on
// large files).
constexpr size_t kWakeBacklog = 4 * kWakeBatch;
// Jobs the walk fills in before it shows them to the workers.
constexpr size_t kStageBatch = 16;
// Jobs a worker claims at once: at least kMinClaim while the submitting thread
// goes on (fewer, larger claims keep the workers off each other's lines), at
// most an even share of what waits up to kMaxClaim; a claim stops short of a
// file that would take it past kClaimBytes, so two large files side by side go
// to two workers.
constexpr size_t kMinClaim = 8;
constexpr size_t kMaxClaim = 32;
constexpr uint64_t kClaimBytes = 1 << 20;
// Checks a worker or the waiting submitter makes before it sleeps: a few
// microseconds, about what a handful of new jobs take to arrive. Only where
// every thread has a processor: else the spinning takes the one the others need.
constexpr int kSpins = 2000;
constexpr size_t kNone = std::numeric_limits<size_t>::max();
// Results the submitting thread, once it has to wait, waits for at once.
constexpr size_t kDeliverRun = 64;
// Workers that run the tasks set aside (the directories they open are the
// submitting thread's to use, so they keep the process's descriptor table).
constexpr size_t kReaders = 2;
// Workers started that have not begun yet, at most.
constexpr int kStartsAtOnce = 2;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

HashPipeline::HashPipeline(int threads, Sink sink, const Digest& digest)
    : sink_(std::move(sink)), digest_(&digest), waiting_for_(kNone), progress_(progress_line_if_wanted(size_t(std::max(threads, 1)))) {
    if (threads <= 1) return;
    threads_ = size_t(threads);
    spins_ = threads + 1 <= platform_cpu_count() ? kSpins : 0;
    ring_ = Ring(std::max(threads_ * 4, kMinSlots));
    workers_.resize(threads_);
    line_ = progress_.get();
    // One worker now, the others as work comes for them: a run of a few files
    // does not wait for threads it has no use for. Where the system will not
    // start even one, the submitting thread hashes each file itself.
    grow();
}

// Starts one more worker, unless all are running or the system would not start
// one (then the pipeline goes on with those it has).
void HashPipeline::grow() {
    // A few starts at a time: each worker being started starts two more itself
    // if work still waits, so the thread that called for it does not wait on
    // them, and a pool of many is up in a few starts' time, not in one per worker.
    if (full_.load(std::memory_order_relaxed) || starting_.load() >= kStartsAtOnce) return;
    std::lock_guard<std::mutex> lock(start_mu_);
    size_t n = started_.load(std::memory_order_relaxed);
    if (full_.load() || stopping_.load() || starting_.load() >= kStartsAtOnce) return;
    ProgressSlot* slot = line_ ? line_->slot(n) : nullptr;
    // The first workers also read directories for the submitting thread, and
    // keep the process's descriptors; the others may have tables of their own.
    bool reader = n < kReaders;
    starting_.fetch_add(1);
    bool ok = start_thread(&workers_[n], [this, slot, reader] {
        starting_.fetch_sub(1);
        // Work waiting for more hands starts the next workers from here, not
        // from the thread that has it to do.
        for (int i = 0; i < kStartsAtOnce && work_waits(false); i++) grow();
        if (!reader) platform_hashing_thread_begin();
        worker(slot, reader);
    });
    if (ok) {
        started_.store(n + 1);
    } else {
        starting_.fetch_sub(1);
    }
    if (!ok || n + 1 == threads_) full_.store(true);
}

HashPipeline::~HashPipeline() { finish(); }

// update: a file that still has its recorded stamp keeps its recorded digest.
static bool keep_known(const PlatformDir& dir, HashJob& job) {
    FileStamp now;
    if (!still_as_recorded(dir, job.name, job.known_stamp, job.known_hex, *job.digest, job.one_volume, job.volume, &now))
        return false;
    const size_t n = job.digest->hex_len;
    for (size_t i = 0; i < n; i++) job.hex[i] = job.known_hex[i];
    job.hex[n] = 0;
    job.stamp = now;
    job.kept = true;
    job.rc = 0;
    return true;
}

// on_large runs once the file is open and found large, before it is read.
template <class OnLarge>
static void run_job(HashJob& job, ProgressSlot* progress, TreeHelp* help, OnLarge on_large) {
    if (!job.hash) return;
    if (job.ahead) {
        std::shared_ptr<HashAhead> ahead = std::move(job.ahead);
        if (ahead->take(&job)) {
            if (progress) progress->add_file();
            return;
        }
    }
    const PlatformDir* dir = job.at ? job.at : job.dir.get();
    if (dir && !job.known_stamp.empty() && keep_known(*dir, job)) {
        if (progress) progress->add_file();
        return;
    }
    if (dir) {
        OpenedCheck check;
        if (job.skip_ids || job.size == 0 || job.one_volume) {
            check = [&](const FileStamp& st) {
                if (job.skip_ids)
                    for (const FileId& id : *job.skip_ids)
                        if (id == st.id) return false;
                if (job.one_volume && st.id.valid && st.id.volume != job.volume) return false;
                if (st.size > kClaimBytes) on_large();
                return true;
            };
        }
        // A name gone since the directory listed it stays kHashUnreadable: the
        // listing saw a file, so its loss is said, not hidden.
        errno = 0;
        job.rc = hash_file_at(dir, job.name, job.hex, progress, job.path.c_str(), check, &job.stamp, *job.digest, help);
        job.absent = job.rc == kHashUnreadable && errno == ENOENT;
    } else {
        job.rc = hash_file(job.path.c_str(), job.hex, progress, *job.digest);
    }
    if (job.rc == kHashUnreadable) job.err = errno;
    if (progress) progress->add_file();
}

static void run_job(HashJob& job, ProgressSlot* progress, TreeHelp* help) {
    run_job(job, progress, help, [] {});
}

void HashAhead::run(ProgressSlot* progress, TreeHelp* help) {
    if (!start_.begin()) return;
    run_job(job_, progress, help);
    start_.end();
}

bool HashAhead::take(HashJob* job) {
    if (!start_.wait_done()) return false;
    job->rc = job_.rc;
    job->kept = job_.kept;
    job->absent = job_.absent;
    job->stamp = job_.stamp;
    job->err = job_.err;
    memcpy(job->hex, job_.hex, sizeof job->hex);
    return true;
}

void HashPipeline::submit(std::string path, std::string label, bool hash, uint64_t size) {
    submit(HashJob{.path = std::move(path), .label = std::move(label), .hash = hash, .size = size});
}

void HashPipeline::submit(HashJob&& job) {
    job.digest = digest_;
    if (!threaded()) {
        run_job(job, progress_ ? progress_->slot(0) : nullptr, nullptr);
        sink_(job);
        return;
    }
    if (tail_.load(std::memory_order_relaxed) + staged_ - head_ == ring_.size()) {
        publish();
        deliver_ready(true);
    }
    // Only this thread moves head_ and tail_, and no worker reads a job past
    // tail_, so the slots after it are filled without the lock.
    size_t index = tail_.load(std::memory_order_relaxed) + staged_;
    if (job.dir) {
        job.at = job.dir.get();
        if (holds_.empty() || holds_.back().dir != job.dir) holds_.push_back({std::move(job.dir), index});
        job.dir.reset();
    }
    Slot& s = ring_.fill(index);
    s.job = std::move(job);
    s.size.store(s.job.size, std::memory_order_relaxed);
    if (++staged_ < kStageBatch) return;
    publish();
    deliver_ready(false);
}

void HashPipeline::pass(HashJob&& job) {
    if (threaded()) deliver_ready(false);
    if (!threaded() || head_ == tail_.load(std::memory_order_relaxed) + staged_) {
        job.digest = digest_;
        sink_(job);
        return;
    }
    submit(std::move(job));
}

void HashPipeline::wake_one() {
    // Through the lock, so a worker between its last look and its sleep is not missed.
    { std::lock_guard<std::mutex> lock(mu_); }
    if (idle_.load() > idle_readers_.load())
        work_cv_.notify_one();
    else
        reader_cv_.notify_one();
}

void HashPipeline::wake_or_grow() {
    if (idle_.load() > 0)
        wake_one();
    else
        grow();
}

void HashPipeline::wake_all() {
    { std::lock_guard<std::mutex> lock(mu_); }
    work_cv_.notify_all();
    reader_cv_.notify_all();
}

void HashPipeline::publish() {
    if (staged_ == 0) return;
    size_t tail = tail_.load(std::memory_order_relaxed) + staged_;
    staged_ = 0;
    tail_.store(tail);
    const int idle = idle_.load();
    const size_t waiting = tail - next_.load(std::memory_order_relaxed);
    if (idle == 0) {
        if (waiting >= kWakeBatch) grow();
        return;
    }
    if (waiting >= kWakeBacklog || (waiting >= kWakeBatch && size_t(idle) == started_.load())) wake_one();
}

// The submitting thread is about to wait: every job shown may now be taken
// however few remain, and sleeping workers wake for them.
void HashPipeline::hurry() {
    size_t tail = tail_.load(std::memory_order_relaxed);
    hurry_.store(tail);
    if (next_.load() == tail) return;
    if (idle_.load() > 0)
        wake_all();
    else
        grow();
}

void HashPipeline::wait_done(const Slot& s, size_t index) {
    hurry();
    for (int i = 0; i < spins_; i++) {
        if (s.done.load(std::memory_order_acquire)) return;
        cpu_pause();
    }
    std::unique_lock<std::mutex> lock(mu_);
    waiting_for_.store(index);
    done_cv_.wait(lock, [&] { return s.done.load(); });
    waiting_for_.store(kNone, std::memory_order_relaxed);
}

// Delivers finished results from the head; with wait_for_head, at least one.
void HashPipeline::deliver_ready(bool wait_for_head) {
    size_t tail = tail_.load(std::memory_order_relaxed);
    while (head_ != tail) {
        Slot& s = ring_[head_];
        if (!s.done.load(std::memory_order_acquire)) {
            if (!wait_for_head) return;
            // Sleep until a run of results is ready, not each worker's claim:
            // a wake-up takes a processor from a worker where there are no spare.
            size_t late = std::min(head_ + kDeliverRun, tail) - 1;
            if (late != head_ && !ring_[late].done.load(std::memory_order_acquire)) wait_done(ring_[late], late);
            if (!s.done.load(std::memory_order_acquire)) wait_done(s, head_);
        }
        wait_for_head = false;
        sink_(s.job);
        s.done.store(false, std::memory_order_relaxed);
        head_++;
        // A directory's handle goes once every job in it is delivered.
        while (holds_.size() > 1 && holds_[1].first <= head_) holds_.pop_front();
    }
}

void HashPipeline::drain() {
    if (!threaded()) return;
    publish();
    while (head_ != tail_.load(std::memory_order_relaxed)) deliver_ready(true);
    holds_.clear();
}

std::unique_ptr<ProgressLine> HashPipeline::finish_keeping_line() {
    std::unique_ptr<ProgressLine> line = std::move(progress_);
    finish();
    return line;
}

void HashPipeline::finish() {
    if (threaded()) {
        drain();
        {
            // No worker starts another once the count to join is taken.
            std::lock_guard<std::mutex> lock(start_mu_);
            stopping_.store(true);
        }
        wake_all();
        for (size_t i = 0; i < started_.load(); i++) workers_[i].join();
        workers_.clear();
        started_.store(0);
    }
    progress_.reset();  // erased before the caller prints anything
}

void HashPipeline::aside(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        aside_.push_back(std::move(task));
        aside_count_.fetch_add(1);
    }
    if (idle_readers_.load() > 0)
        reader_cv_.notify_one();
    else if (started_.load() < kReaders)
        grow();
}

void HashPipeline::hash_ahead(std::shared_ptr<HashAhead> file) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ahead_.push_back(std::move(file));
        ahead_count_.fetch_add(1);
    }
    wake_or_grow();
}

bool HashPipeline::run_ahead(ProgressSlot* progress) {
    std::unique_lock<std::mutex> lock(mu_);
    if (ahead_.empty()) return false;
    std::shared_ptr<HashAhead> file = std::move(ahead_.front());
    ahead_.pop_front();
    ahead_count_.fetch_sub(1);
    lock.unlock();
    file->run(progress, &help_);
    return true;
}

bool HashPipeline::run_aside() {
    std::unique_lock<std::mutex> lock(mu_);
    if (aside_.empty()) return false;
    std::function<void()> task = std::move(aside_.front());
    aside_.pop_front();
    aside_count_.fetch_sub(1);
    lock.unlock();
    task();
    return true;
}

bool HashPipeline::work_waits(bool reader) const {
    if (returned_count_.load() > 0 || ahead_count_.load() > 0 || (reader && aside_count_.load() > 0)) return true;
    if (help_.wanted()) return true;
    size_t next = next_.load(), tail = tail_.load();
    return tail - next >= kMinClaim || (next != tail && next < hurry_.load());
}

// Spins a little, then sleeps, until there is work; false once the pipeline stops.
bool HashPipeline::await_work(bool reader) {
    for (int i = 0; i < spins_; i++) {
        if (work_waits(reader)) return true;
        if (stopping_.load(std::memory_order_relaxed)) return false;
        cpu_pause();
    }
    std::unique_lock<std::mutex> lock(mu_);
    idle_.fetch_add(1);
    if (reader) idle_readers_.fetch_add(1);
    (reader ? reader_cv_ : work_cv_).wait(lock, [&] { return stopping_.load() || work_waits(reader); });
    if (reader) idle_readers_.fetch_sub(1);
    idle_.fetch_sub(1);
    return !stopping_.load() || work_waits(reader);
}

// A run handed back by a worker that met a large file: an even share of it.
bool HashPipeline::claim_returned(size_t* first, size_t* end) {
    std::lock_guard<std::mutex> lock(mu_);
    if (returned_.empty()) return false;
    std::pair<size_t, size_t>& r = returned_.back();
    size_t take = std::min(kMaxClaim, (r.second - r.first + threads_ - 1) / threads_);
    *first = r.first;
    r.first += take;
    *end = r.first;
    if (r.first == r.second) {
        returned_.pop_back();
        returned_count_.fetch_sub(1);
    }
    return true;
}

// Takes a run of jobs [first, end); false when none may be taken now.
bool HashPipeline::claim(size_t* first, size_t* end) {
    if (returned_count_.load() > 0 && claim_returned(first, end)) return true;
    size_t next = next_.load();
    for (;;) {
        size_t tail = tail_.load(std::memory_order_acquire);
        size_t waiting = tail - next;
        bool hurried = next < hurry_.load();
        if (waiting == 0 || (waiting < kMinClaim && !hurried)) return false;
        size_t share = (waiting + threads_ - 1) / threads_;
        size_t limit = std::min({waiting, kMaxClaim, std::max(share, hurried ? size_t(1) : kMinClaim)});
        // Sizes are read from their own atomics: a stale look at a slot being
        // refilled is harmless, as the exchange below then fails.
        size_t take = 0;
        for (uint64_t bytes = 0; take < limit; take++) {
            uint64_t size = ring_[next + take].size.load(std::memory_order_relaxed);
            if (take > 0 && bytes + size > kClaimBytes) break;
            bytes += size;
        }
        if (next_.compare_exchange_weak(next, next + take, std::memory_order_acq_rel)) {
            *first = next;
            *end = next + take;
            return true;
        }
    }
}

void HashPipeline::mark_done(size_t first, size_t end) {
    for (size_t i = first; i < end; i++) ring_[i].done.store(true);
    size_t waited = waiting_for_.load();
    if (waited >= first && waited < end) {
        { std::lock_guard<std::mutex> lock(mu_); }
        done_cv_.notify_one();
    }
}

void HashPipeline::worker(ProgressSlot* progress, bool reader) {
    std::unique_ptr<SmallBatch> batch = digest_->batch_max ? std::make_unique<SmallBatch>(*digest_) : nullptr;
    for (;;) {
        if (reader && aside_count_.load() > 0 && run_aside()) continue;
        if (ahead_count_.load() > 0 && run_ahead(progress)) continue;
        // A large file's pieces first: its owner waits on them, and the walk on its owner.
        if (help_.help_one(progress)) continue;
        size_t first, end;
        if (!claim(&first, &end)) {
            if (!await_work(reader)) return;
            continue;
        }
        // More than this worker can take wait: the next sleeper wakes from here,
        // not from the submitting thread.
        if (tail_.load() - next_.load() >= kWakeBatch) wake_or_grow();
        {
            // The run's small files are hashed together once all are read.
            SmallBatchScope scope(batch.get());
            for (size_t i = first; i < end; i++) {
                // A file of unknown size turned out large: the rest of the run goes
                // back, so it is hashed beside it rather than after it.
                run_job(ring_[i].job, progress, &help_, [&] {
                    if (i + 1 == end) return;
                    {
                        std::lock_guard<std::mutex> back(mu_);
                        returned_.push_back({i + 1, end});
                        returned_count_.fetch_add(1);
                    }
                    end = i + 1;
                    wake_or_grow();
                });
            }
            if (batch) batch->flush();
        }
        mark_done(first, end);
    }
}
