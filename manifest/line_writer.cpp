#include "manifest/line_writer.h"

#include <cerrno>

#include "manifest/platform.h"
#include "manifest/start_thread.h"

namespace {
// Bytes the walk's thread fills before it hands them over: stdio's 64 KiB
// writes, so a failed write stops the walk about as soon as it did.
constexpr size_t kPiece = 1 << 16;
// Buffers waiting for the thread at most; the walk waits beyond.
constexpr size_t kMostWaiting = 8;
// Written bytes are sent on to the disk this many at a time.
constexpr uint64_t kBehind = 4 << 20;
}  // namespace

LineWriter::LineWriter(FILE* out) : out_(out) {
    filling_.reserve(kPiece + 4096);
    threaded_ = start_thread(&thread_, [this] { run(); });
}

void LineWriter::write_out(const std::string& piece) {
    if (error()) return;
    if (fwrite(piece.data(), 1, piece.size(), out_) != piece.size() || fflush(out_) != 0) {
        int err = errno ? errno : EIO;
        error_.store(err);
        return;
    }
    written_ += piece.size();
    if (written_ - behind_ >= kBehind) {
        platform_write_behind(out_, behind_, written_ - behind_);
        behind_ = written_;
    }
}

void LineWriter::run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !full_.empty(); });
        if (full_.empty()) return;
        std::string piece = std::move(full_.front());
        full_.pop_front();
        lock.unlock();
        write_out(piece);
        piece.clear();
        lock.lock();
        spare_.push_back(std::move(piece));
        room_.notify_one();
    }
}

void LineWriter::hand_over() {
    if (filling_.empty()) return;
    if (!threaded_) {
        write_out(filling_);
        filling_.clear();
        return;
    }
    std::string next;
    {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return full_.size() < kMostWaiting; });
        full_.push_back(std::move(filling_));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    ready_.notify_one();
    filling_ = std::move(next);
    filling_.clear();
    if (filling_.capacity() < kPiece) filling_.reserve(kPiece + 4096);
}

bool LineWriter::put(std::string_view bytes) {
    if (error()) return false;
    filling_.append(bytes);
    if (filling_.size() >= kPiece) hand_over();
    return !error();
}

bool LineWriter::appended() {
    if (filling_.size() >= kPiece) hand_over();
    return !error();
}

int LineWriter::finish() {
    hand_over();
    if (threaded_) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
        threaded_ = false;
    }
    return error();
}
