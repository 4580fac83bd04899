#pragma once
// One status line on a terminal's standard error while files are hashed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProgressLine;

// One hashing thread's counts; only that thread writes them.
struct alignas(64) ProgressSlot {
    std::atomic<uint64_t> files{0};
    std::atomic<uint64_t> bytes{0};
    ProgressLine* line = nullptr;

    void add_bytes(uint64_t n, const char* path);
    void add_file() { files.store(files.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
};

class ProgressLine {
public:
    // On a terminal, draws at once and then at most ten times a second until
    // destroyed, which erases the line; otherwise only counts, for progress_now.
    ProgressLine(size_t slots, bool terminal);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    ProgressSlot* slot(size_t i) { return &slots_[i]; }
    bool wants_path() const { return want_path_.load(std::memory_order_relaxed); }
    void take_path(const char* path);
    // The counts so far; asks the hashing threads for a newer path.
    void read(uint64_t* files, uint64_t* bytes, double* seconds, std::string* path);

private:
    void tick();
    void draw();

    std::vector<ProgressSlot> slots_;
    bool terminal_;
    std::atomic<bool> want_path_{true};
    std::chrono::steady_clock::time_point start_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::string path_;  // the last path a hashing thread offered
    int drawn_width_ = 0;  // columns the last draw may have covered
    std::thread ticker_;
};

// The line's text: files, bytes, rate and as much of the path's end as fits
// in columns - 1 (so the cursor never wraps). Control characters become "?".
std::string progress_text(uint64_t files, uint64_t bytes, double seconds, const std::string& path, int columns);

// A line when stderr is a terminal and the run may show one, or when the run
// is watched; else null.
std::unique_ptr<ProgressLine> progress_line_if_wanted(size_t slots);

// What a window shows of the run going on: the counts the terminal's line draws.
struct ProgressNow {
    uint64_t files = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    std::string path;
};
// While on, every run counts into a line (drawn only where it would be anyway).
void progress_set_watched(bool on);
// The counts of the run going on; false when none is counting.
bool progress_now(ProgressNow* out);
