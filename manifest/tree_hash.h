#pragma once
// One large BLAKE3 file hashed by several threads. The file is cut into
// pieces of kTreePiece bytes, each a whole subtree of BLAKE3's tree; whoever
// hashes the file (the owner) offers it, idle workers take pieces, and the
// owner takes pieces too and merges their values in file order. Each thread
// reads a piece into a buffer of its own, so memory stays a piece per thread
// whatever the file's size; values wait for the merge at most
// kTreeWindow pieces ahead of it, far enough that a worker the system holds
// back does not stop the others. The last piece, which holds the file's last
// byte and so the root, is the owner's alone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "manifest/blake3.h"
#include "manifest/digest.h"

struct ProgressSlot;

// Small enough that a piece read stays in the processor's own cache until it
// is hashed, large enough that taking one costs little beside hashing it.
constexpr uint64_t kTreePiece = 512 << 10;  // 512 chunks
constexpr size_t kTreeWindow = 1024;
// Smaller files are hashed by one thread, beside the others.
constexpr uint64_t kTreeMin = 8 << 20;

struct TreeFile;

// The pipeline's: where its workers find pieces to hash.
class TreeHelp {
public:
    // wake_all and wake_one wake sleeping workers for pieces that wait.
    TreeHelp(std::function<void()> wake_all, std::function<void()> wake_one)
        : wake_all_(std::move(wake_all)), wake_one_(std::move(wake_one)) {}
    // Whether a piece may be taken now, without a lock: a hint, cleared when a
    // worker finds none and set again whenever one may be.
    bool wanted() const { return hint_.load(std::memory_order_relaxed); }
    // A worker: hashes one piece of an offered file; false when none may be taken.
    bool help_one(ProgressSlot* progress);

    void offer(TreeFile* f);
    // The owner: the window moved, so pieces may be taken again.
    void room();
    // Once it returns no worker touches f.
    void withdraw(TreeFile* f);

private:
    std::function<void()> wake_all_, wake_one_;
    std::mutex mu_;
    std::vector<TreeFile*> files_;
    std::atomic<int> offered_{0};
    std::atomic<bool> hint_{false};  // set and cleared under mu_
};

// The result of hashing a file so; but for done, the caller reads it its own way
// (after short_read from the start, and the stamps around it decide).
enum class TreeRead {
    done,        // hex set
    unshared,    // it cannot be read by several threads: nothing was read
    short_read,  // a piece could not be read: it shrank, or a read failed
};

// Hashes size bytes of fd (at least kTreeMin) with help's workers beside this thread.
TreeRead tree_hash_file(int fd, uint64_t size, TreeHelp* help, char hex[kHexBufLen], ProgressSlot* progress,
                        const char* label);
