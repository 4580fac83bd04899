/*
 * Finds, on helper threads, which files of a folder still match the stamps recorded in a manifest,
 * and prepares the output lines for them. start cuts a listing into chunks and queues them, work
 * runs them, and the walk reads the outcome through kept and lines. An atomic state lets just one
 * thread claim a chunk, and a walk that arrives first runs it itself. A PieceCheck only points at
 * the listing's names, so stop must be called before the listing goes away.
 */
#include "manifest/stamp_check.h"

#include "manifest/line_writer.h"
#include "manifest/manifest_notes.h"
#include "manifest/manifest_read.h"
#include "manifest/start_thread.h"
#include "manifest/walk_filter.h"

bool still_as_recorded(const PlatformDir& dir, const std::string& name, std::string_view note, std::string_view hex,
                       const Digest& d, bool one_volume, uint64_t volume, FileStamp* now) {
    FileStamp recorded;
    // A hash of the wrong length cannot be this digest's, so the file is not looked at.
    if (hex.size() != d.hex_len || !parse_stamp_note(note, &recorded)) return false;
    if (!platform_stamp_at(dir, name, now) || !same_recorded_stamp(recorded, *now)) return false;
    // Only a valid id on another volume refuses the file; one without a valid id passes.
    return !(one_volume && now->id.valid && now->id.volume != volume);
}

PieceCheck::PieceCheck(const StampLook& look, DirHandle dir, FileId dir_id, std::string rel_prefix, const Listing& l)
    : look_(look),
      dir_(std::move(dir)),
      dir_id_(dir_id),
      rel_prefix_(std::move(rel_prefix)),
      names_at_(l.names.data()),
      names_(l.names.size()),
      chunks_(std::make_unique<Chunk[]>((l.names.size() + kChunk - 1) / kChunk)),
      chunk_count_((l.names.size() + kChunk - 1) / kChunk) {}

void PieceCheck::look(size_t chunk) {
    auto text = std::make_shared<std::string>();
    std::string rel = rel_prefix_;
    // For the prefix "a/b" base is 4, just past the slash; each name is then written over the one
    // before.
    const size_t base = rel.empty() ? 0 : rel.size() + 1;
    if (!rel.empty()) rel += '/';
    const size_t first = chunk * kChunk, end = std::min(names_.size(), first + kChunk);
    const WalkFilter& f = *look_.filter;
    long guess = -1;  // the entry after the last one found: folders are mostly listed in the walk's order
    for (size_t i = first; i < end; i++) {
        const ListedName& n = names_at_[i];
        Name& out = names_[i];
        // Set for names that are not kept too: their range is empty, and lines needs every name's
        // end.
        out.end = uint32_t(text->size());
        // Any name that is not plainly a regular file is the walk's.
        if (n.got != DirRead::entry || !n.regular_hint) continue;
        rel.resize(base);
        rel += n.name;
        if (f.leaves_out(dir_id_, n.name, rel, false)) continue;
        const std::vector<ManifestEntry>& entries = *look_.entries;
        // A wrong guess costs only the find, since the path is compared first.
        long at = guess >= 0 && size_t(guess) < entries.size() && entries[size_t(guess)].path == rel &&
                          look_.paths->first_of_path(size_t(guess))
                      ? guess
                      : look_.paths->find(rel);
        if (at < 0) continue;
        guess = at + 1;
        const ManifestEntry& e = entries[size_t(at)];
        FileStamp now;
        if (!still_as_recorded(*dir_, n.name, e.stamp_note, e.hash, *look_.digest, look_.one_volume, look_.volume, &now))
            continue;
        append_entry_line(text.get(), look_.stamp_lines ? &now : nullptr, e.hash, rel);
        out = Name{true, uint32_t(at), uint32_t(text->size())};
    }
    chunks_[chunk].lines = std::move(text);
}

bool PieceCheck::run(size_t chunk) {
    int expect = waiting;
    if (!chunks_[chunk].state.compare_exchange_strong(expect, running)) return false;
    look(chunk);
    // Both in one order with the waiter's count and look (seq_cst): a waiter
    // that counted itself after this load sees the chunk done.
    chunks_[chunk].state.store(done);
    // Taking and releasing mu_ lets a waiter that has tested the state but not yet slept get to
    // sleep; without it the notify could fall in between and be lost.
    if (waiters_.load() > 0) {
        { std::lock_guard<std::mutex> lock(mu_); }
        done_.notify_all();
    }
    return true;
}

void PieceCheck::wait(size_t chunk) {
    Chunk& c = chunks_[chunk];
    // A chunk nobody has claimed is run right here, so the caller need not wait for a free thread.
    if (c.state.load() >= done || run(chunk)) return;
    std::unique_lock<std::mutex> lock(mu_);
    waiters_++;
    done_.wait(lock, [&] { return c.state.load() >= done; });
    waiters_--;
}

bool PieceCheck::kept(size_t i) {
    size_t chunk = i / kChunk;
    wait(chunk);
    // Relaxed is enough, as wait has already synchronised with the thread that filled the names.
    return chunks_[chunk].state.load(std::memory_order_relaxed) == done && names_[i].kept;
}

// first and end - 1 must lie in one finished chunk, with end above first. For names 3 to 5 of the
// first chunk, the text runs from the end of name 2 to the end of name 5. At a chunk's start the
// name before belongs to another text, hence 0.
std::string_view PieceCheck::lines(size_t first, size_t end) const {
    const std::string& text = *chunks_[first / kChunk].lines;
    size_t from = first % kChunk == 0 ? 0 : names_[first - 1].end;
    return std::string_view(text).substr(from, names_[end - 1].end - from);
}

// Unclaimed chunks are skipped and claimed ones waited for, so afterwards no thread uses the names
// or the folder handle. Jobs still queued find their chunk taken and do nothing.
void PieceCheck::stop() {
    for (size_t k = 0; k < chunk_count_; k++) {
        int expect = waiting;
        if (!chunks_[k].state.compare_exchange_strong(expect, skipped)) wait(k);
    }
    names_at_ = nullptr;
    dir_.reset();
}

// Threads leave only once both queues are empty, so work already queued is still run before the
// joins return.
StampCheck::~StampCheck() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// One sleeper wakes, or a thread starts when none sleeps: a thread that finds
// more waiting wakes the next itself, so the walk and the readers make one call.
void StampCheck::wake() {
    // Callers hold mu_, which guards idle_, threads_ and the queues.
    if (idle_ > 0) {
        ready_.notify_one();
    } else if (threads_.size() < most_ && !stopping_) {  // once stopping, the threads to join are fixed
        std::thread t;
        if (start_thread(&t, [this] { work(); })) threads_.push_back(std::move(t));
    }
}

std::shared_ptr<PieceCheck> StampCheck::start(const DirHandle& dir, const FileId& dir_id, const std::string& rel_prefix,
                                              const Listing& l) {
    auto check = std::make_shared<PieceCheck>(look_, dir, dir_id, rel_prefix, l);
    // The walk takes a chunk itself when it comes to it before a thread does.
    std::lock_guard<std::mutex> lock(mu_);
    // Each job shares ownership, so the check lives until its last job is dropped.
    for (size_t k = 0; k < check->chunk_count_; k++) queue_.emplace_back(check, k);
    if (check->chunk_count_) wake();
    return check;
}

void StampCheck::aside(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    wake();
}

void StampCheck::work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (tasks_.empty() && queue_.empty()) {
            if (stopping_) return;
            idle_++;
            ready_.wait(lock, [&] { return stopping_ || !tasks_.empty() || !queue_.empty(); });
            idle_--;
            continue;
        }
        if (tasks_.size() + queue_.size() > 1) wake();
        // Tasks go first: a chunk left waiting can be run by whoever needs it.
        if (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            // Released before mu_ is taken again, so destructors of what it captured do not run
            // under the lock.
            task = nullptr;
            lock.lock();
            continue;
        }
        std::pair<std::shared_ptr<PieceCheck>, size_t> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job.first->run(job.second);
        job.first.reset();
        lock.lock();
    }
}
