#pragma once
// The manifest's lines written by a thread of their own: the walk's thread
// only notes each entry's parts in a buffer, and a full buffer is made into
// lines and written (and, on a file, sent on its way to the disk, so the
// final sync has little left to wait for) while the walk goes on. Without
// that thread, the same is done in place, a buffer at a time.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "manifest/platform.h"

// An entry line as a manifest holds it, with its stamp line before it when
// stamp is set: sha256sum's escaped form for a name no plain line can hold.
void append_entry_line(std::string* out, const FileStamp* stamp, std::string_view hex, std::string_view name);

class LineWriter {
public:
    explicit LineWriter(FILE* out);
    ~LineWriter() { finish(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Appends a line as it is, or an entry as append_entry_line makes it;
    // false once a write has failed (error() says why).
    bool put(std::string_view line);
    bool put_entry(const FileStamp* stamp, std::string_view hex, std::string_view name);
    // The first failed write's error number, or 0.
    int error() const { return error_.load(std::memory_order_relaxed); }
    // Everything put is written to out (not flushed); the first error, or 0.
    int finish();

private:
    bool noted();
    void hand_over();
    void write_out(const std::string& notes);
    void run();

    FILE* out_;
    std::string filling_;  // the notes of lines, for the writing thread
    std::string text_;     // the writing thread's lines made from them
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
