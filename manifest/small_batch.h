#pragma once
// Small files read on a worker and hashed side by side, where the digest can
// (BLAKE3: the chunks of several files share the wide kernel's lanes, then
// their parents do): hashed one at a time, a file of one chunk takes its
// digest a block after another, and one of a few chunks leaves most lanes idle.
//
// A worker opens a batch around each claim of jobs and flushes it before it
// marks them done, so a digest is always written before anyone reads it. The
// files wait in one buffer, read straight into it, small enough to stay in
// the processor's cache until they are hashed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "manifest/digest.h"

class SmallBatch {
public:
    static constexpr size_t kMax = 32;            // files
    static constexpr size_t kRoom = 256 << 10;    // bytes of them, each from a block's start

    explicit SmallBatch(const Digest& d);
    const Digest& digest() const { return *d_; }
    // Whether a whole file of n bytes may wait here.
    bool takes(size_t n) const { return n <= d_->batch_max && n < kRoom; }
    // Where a file of n bytes (as takes allows) is to be read, the batch hashed
    // first when it has no room; add_read then makes it wait. Until then the
    // room is free for the next call.
    unsigned char* room(size_t n);
    // The n bytes read into the last room wait, and flush writes their digest's hex to hex.
    void add_read(size_t n, char* hex);
    // The same for n bytes at p.
    void add(const unsigned char* p, size_t n, char* hex);
    // The file behind hex is being read again: what waits for it is dropped.
    void drop(const char* hex);
    void flush();

private:
    const Digest* d_;
    std::unique_ptr<uint8_t[]> room_;  // kRoom bytes
    size_t used_ = 0;
    const uint8_t* inputs_[kMax];
    uint32_t lens_[kMax];
    char* hex_[kMax];  // null: dropped
    size_t n_ = 0;
};

// The calling thread's open batch, or null.
SmallBatch* small_batch_current();

// Opens b (which may be null: none) on this thread for the scope's life.
class SmallBatchScope {
public:
    explicit SmallBatchScope(SmallBatch* b);
    ~SmallBatchScope();
    SmallBatchScope(const SmallBatchScope&) = delete;
    SmallBatchScope& operator=(const SmallBatchScope&) = delete;
};
