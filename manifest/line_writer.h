#pragma once
// The manifest's lines written by a thread of their own: the walk's thread
// only copies each line into a buffer, and a full buffer is written (and, on a
// file, sent on its way to the disk, so the final sync has little left to
// wait for) while the walk goes on. Without that thread, written in place.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class LineWriter {
public:
    explicit LineWriter(FILE* out);
    ~LineWriter() { finish(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Appends bytes; false once a write has failed (error() says why).
    bool put(std::string_view bytes);
    // The bytes not yet handed over, to append a line to in place of put; then appended().
    std::string& buffer() { return filling_; }
    bool appended();
    // The first failed write's error number, or 0.
    int error() const { return error_.load(std::memory_order_relaxed); }
    // Everything put is written to out (not flushed); the first error, or 0.
    int finish();

private:
    void hand_over();
    void write_out(const std::string& piece);
    void run();

    FILE* out_;
    std::string filling_;
    std::atomic<int> error_{0};
    uint64_t written_ = 0, behind_ = 0;  // bytes written, and sent on to the disk
    std::mutex mu_;
    std::condition_variable ready_, room_;
    std::deque<std::string> full_;  // waiting for the thread, in order
    std::vector<std::string> spare_;
    bool stopping_ = false;
    std::thread thread_;
    bool threaded_ = false;
};
