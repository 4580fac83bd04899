#include "manifest/tree_hash.h"

#include <memory>

#include "manifest/platform.h"
#include "manifest/progress_line.h"
#include "manifest/run_stop.h"

// One file on offer. Slot i % kTreeWindow holds piece i's value from the time
// it is taken until the owner merges it; `merged` only grows, so a piece is
// taken only while its slot is free.
struct TreeFile {
    SharedFile* file;
    uint64_t pieces;  // whole pieces before the last one
    const char* label;
    std::atomic<uint64_t> next{0};    // the next piece to take
    std::atomic<uint64_t> merged{0};  // pieces merged by the owner
    std::atomic<int> users{0};        // helpers inside take_and_hash
    std::atomic<bool> unread{false};  // a piece could not be read
    std::atomic<bool> done[kTreeWindow] = {};
    uint8_t cv[kTreeWindow][kBlake3OutLen];  // 32 KiB
    std::mutex mu;
    std::condition_variable cv_done;  // a piece done, or a helper gone
};

namespace {

bool takeable(const TreeFile& f) {
    uint64_t next = f.next.load();
    return next < f.pieces && next < f.merged.load() + kTreeWindow;
}

// Takes the next piece when the window has room and hashes it; false when none may be taken.
bool take_and_hash(TreeFile& f, ProgressSlot* progress) {
    uint64_t i = f.next.load();
    for (;;) {
        if (i >= f.pieces || i >= f.merged.load() + kTreeWindow) return false;
        if (f.next.compare_exchange_weak(i, i + 1)) break;
    }
    constexpr uint64_t chunks = kTreePiece / kBlake3ChunkLen;
    uint8_t* out = f.cv[i % kTreeWindow];
    // A stopped run reads nothing more; the owner's own read then stops too.
    bool read = !manifest_stop_requested() &&
                platform_read_shared(f.file, i * kTreePiece, kTreePiece, [&](const unsigned char* p, size_t) {
                    blake3_subtree_cv(p, chunks, i * chunks, out);
                });
    if (!read) f.unread.store(true);
    if (read && progress) progress->add_bytes(kTreePiece, f.label);
    {
        std::lock_guard<std::mutex> lock(f.mu);
        f.done[i % kTreeWindow].store(true, std::memory_order_release);
    }
    f.cv_done.notify_all();
    return true;
}

}  // namespace

void TreeHelp::offer(TreeFile* f) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        files_.push_back(f);
        offered_.fetch_add(1);
        hint_.store(true);
    }
    wake_all_();
}

void TreeHelp::room() {
    if (hint_.load()) return;
    {
        // Under the lock: a worker that found none and clears the hint does so
        // before this sets it, or sees the room.
        std::lock_guard<std::mutex> lock(mu_);
        hint_.store(true);
    }
    wake_one_();  // one piece's room: one worker
}

void TreeHelp::withdraw(TreeFile* f) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < files_.size(); i++)
            if (files_[i] == f) {
                files_.erase(files_.begin() + long(i));
                offered_.fetch_sub(1);
                break;
            }
    }
    std::unique_lock<std::mutex> lock(f->mu);
    f->cv_done.wait(lock, [&] { return f->users.load() == 0; });
}

bool TreeHelp::help_one(ProgressSlot* progress) {
    if (!hint_.load(std::memory_order_relaxed)) {
        platform_leave_shared();
        return false;
    }
    TreeFile* f = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (TreeFile* c : files_)
            if (takeable(*c)) {
                f = c;
                break;
            }
        if (!f) {
            hint_.store(false);
            platform_leave_shared();
            return false;
        }
        f->users.fetch_add(1);  // under the list's lock, so withdraw waits for it
    }
    bool took = take_and_hash(*f, progress);
    // Told under the lock: once it is let go the owner may free f.
    std::lock_guard<std::mutex> lock(f->mu);
    f->users.fetch_sub(1);
    f->cv_done.notify_all();
    return took;
}

TreeRead tree_hash_file(int fd, uint64_t size, TreeHelp* help, char hex[kHexBufLen], ProgressSlot* progress,
                        const char* label) {
    SharedFile* shared = platform_share_file(fd, size);
    if (!shared) return TreeRead::unshared;
    auto f = std::make_unique<TreeFile>();
    f->file = shared;
    f->pieces = (size - 1) / kTreePiece;
    f->label = label;
    help->offer(f.get());
    blake3_ctx c;
    blake3_init(&c);
    while (f->merged.load() < f->pieces) {
        uint64_t m = f->merged.load();
        std::atomic<bool>& slot = f->done[m % kTreeWindow];
        if (!slot.load(std::memory_order_acquire)) {
            if (take_and_hash(*f, progress)) continue;
            // Every piece up to the window is taken: wait for the one to merge next.
            std::unique_lock<std::mutex> lock(f->mu);
            f->cv_done.wait(lock, [&] { return slot.load(); });
        }
        if (!f->unread.load()) blake3_push_subtree(&c, f->cv[m % kTreeWindow], kTreePiece / kBlake3ChunkLen);
        slot.store(false, std::memory_order_relaxed);
        f->merged.store(m + 1);
        // Room in the window again: workers that found none may be asleep.
        if (f->next.load() < f->pieces) help->room();
    }
    help->withdraw(f.get());
    // The last piece, which holds the root, on this thread.
    uint64_t at = f->pieces * kTreePiece;
    size_t left = size_t(size - at);
    bool read = !f->unread.load() && platform_read_shared(shared, at, left, [&](const unsigned char* p, size_t n) {
        blake3_update(&c, p, n);
    });
    platform_unshare_file(shared);
    if (!read) return TreeRead::short_read;
    if (progress) progress->add_bytes(left, label);
    uint8_t out[kBlake3OutLen];
    blake3_final(&c, out);
    digest_hex(kBlake3Digest, out, hex);
    return TreeRead::done;
}
