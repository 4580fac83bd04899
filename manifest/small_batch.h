#pragma once
// Small files read on a worker and hashed side by side, where the digest can
// (BLAKE3's files of one chunk, through the wide kernel): hashed one at a
// time, a file that small takes its digest a block after another.
//
// A worker opens a batch around each claim of jobs and flushes it before it
// marks them done, so a digest is always written before anyone reads it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "manifest/digest.h"

class SmallBatch {
public:
    static constexpr size_t kMax = 32;

    explicit SmallBatch(const Digest& d);
    const Digest& digest() const { return *d_; }
    // Whether a whole file of n bytes may wait here.
    bool takes(size_t n) const { return n <= d_->batch_max; }
    // The file's n bytes wait, and flush writes their digest's hex to hex; a
    // full batch is hashed first.
    void add(const unsigned char* p, size_t n, char* hex);
    // The file behind hex is being read again: what waits for it is dropped.
    void drop(const char* hex);
    void flush();

private:
    const Digest* d_;
    std::unique_ptr<uint8_t[]> room_;  // kMax rooms of batch_max bytes
    const uint8_t* inputs_[kMax];
    uint16_t lens_[kMax];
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
