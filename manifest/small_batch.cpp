/*
 * Gathers small inputs in one buffer and hashes them with a single call to the digest's batch
 * function. room offers space without reserving it, so add_read must follow with no other room or
 * add between. Each hex buffer must stay valid until flush or drop, and the owner must flush, as
 * destruction does not.
 */
#include "manifest/small_batch.h"

#include <cstring>

namespace {
thread_local SmallBatch* t_batch = nullptr;

// A file's room: whole blocks, one for an empty file.
size_t room_len(size_t n) { return n == 0 ? 64 : (n + 63) / 64 * 64; }
}  // namespace

SmallBatch::SmallBatch(const Digest& d) : d_(&d), room_(new uint8_t[kRoom]) {
    static_assert(kRoom % 64 == 0, "rooms start on a block");
}

unsigned char* SmallBatch::room(size_t n) {
    // Space is counted in whole blocks: 65 bytes take 128.
    if (n_ == kMax || used_ + room_len(n) > kRoom) flush();
    return room_.get() + used_;
}

void SmallBatch::add_read(size_t n, char* hex) {
    uint8_t* at = room_.get() + used_;
    // Zeros to the end of the last block; an empty input's one block is all zeros.
    memset(at + n, 0, room_len(n) - n);
    inputs_[n_] = at;
    lens_[n_] = uint32_t(n);
    hex_[n_] = hex;
    n_++;
    used_ += room_len(n);
}

void SmallBatch::add(const unsigned char* p, size_t n, char* hex) {
    unsigned char* at = room(n);
    if (n) memcpy(at, p, n);
    add_read(n, hex);
}

void SmallBatch::drop(const char* hex) {
    // The slot stays and is still hashed, so the other indices hold; flush just writes no hex for
    // it.
    for (size_t i = 0; i < n_; i++)
        if (hex_[i] == hex) hex_[i] = nullptr;
}

void SmallBatch::flush() {
    if (n_ == 0) return;
    uint8_t out[kMax * kDigestMaxLen];
    d_->batch(inputs_, lens_, n_, out);
    for (size_t i = 0; i < n_; i++)
        if (hex_[i]) digest_hex(*d_, out + i * d_->out_len, hex_[i]);
    n_ = 0;
    used_ = 0;
}

SmallBatch* small_batch_current() { return t_batch; }

// Scopes must not nest: the end of one leaves null, not the batch before it.
SmallBatchScope::SmallBatchScope(SmallBatch* b) { t_batch = b; }
SmallBatchScope::~SmallBatchScope() { t_batch = nullptr; }
