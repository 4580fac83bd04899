#pragma once
// Hashes files on worker threads and hands the results back in submission order.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manifest/platform.h"
#include "manifest/progress_line.h"

struct HashJob {
    std::string path{};   // file to hash, or its full name for messages when dir is set
    std::string label{};  // the caller's name for it
    bool hash = true;   // false: passed through in order, not hashed
    uint64_t size = 0;  // expected bytes, 0 if unknown; keeps large files apart
    int rc = 0;         // hash_file's result
    DirHandle dir{};      // when set, the file is `name` in dir; released once hashed
    std::string name{};
    // Set for a file known regular only by the directory's word, not yet examined:
    // it is left out (kHashSkipped) when the open file is one of these.
    const std::vector<FileId>* skip_ids = nullptr;
    char hex[65] = {};
};

class HashPipeline {
public:
    using Sink = std::function<void(const HashJob&)>;

    // threads <= 1 hashes inline on the caller's thread.
    HashPipeline(int threads, Sink sink);
    ~HashPipeline();
    HashPipeline(const HashPipeline&) = delete;
    HashPipeline& operator=(const HashPipeline&) = delete;

    void submit(std::string path, std::string label, bool hash = true, uint64_t size = 0);
    void submit(HashJob job);
    void drain();   // every result so far delivered; more may be submitted
    void finish();  // every result delivered

private:
    enum class SlotState { free, queued, running, done };
    struct Slot {
        HashJob job;
        SlotState state = SlotState::free;
    };

    void worker(ProgressSlot* progress);
    size_t claim(size_t* first);
    void publish(std::unique_lock<std::mutex>& lock);
    void deliver_ready(std::unique_lock<std::mutex>& lock, bool wait_for_head);

    Sink sink_;
    std::vector<Slot> ring_;
    size_t head_ = 0;  // oldest undelivered
    size_t tail_ = 0;  // next to fill
    size_t staged_ = 0;  // filled past tail_ but not yet shown to the workers
    size_t next_ = 0;  // next to hand to a worker
    // Claimed runs a worker handed back unstarted when it met a large file in them.
    std::vector<std::pair<size_t, size_t>> returned_;
    bool stopping_ = false;
    size_t threads_ = 0;
    size_t idle_ = 0;            // workers waiting for a job
    bool head_waiting_ = false;  // the caller waits for the head's result
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    std::vector<std::thread> workers_;
    std::unique_ptr<ProgressLine> progress_;  // on a terminal only
};
