#include "manifest/small_batch.h"

#include <cstring>

namespace {
thread_local SmallBatch* t_batch = nullptr;
}

SmallBatch::SmallBatch(const Digest& d) : d_(&d), room_(new uint8_t[kMax * d.batch_max]) {
    for (size_t i = 0; i < kMax; i++) inputs_[i] = room_.get() + i * d.batch_max;
}

void SmallBatch::add(const unsigned char* p, size_t n, char* hex) {
    if (n_ == kMax) flush();
    uint8_t* room = room_.get() + n_ * d_->batch_max;
    if (n) memcpy(room, p, n);
    // Zeros to the end of the last block; an empty input's one block is all zeros.
    size_t end = n == 0 ? 64 : (n + 63) / 64 * 64;
    if (end > d_->batch_max) end = d_->batch_max;
    memset(room + n, 0, end - n);
    lens_[n_] = uint16_t(n);
    hex_[n_] = hex;
    n_++;
}

void SmallBatch::drop(const char* hex) {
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
}

SmallBatch* small_batch_current() { return t_batch; }

SmallBatchScope::SmallBatchScope(SmallBatch* b) { t_batch = b; }
SmallBatchScope::~SmallBatchScope() { t_batch = nullptr; }
