#pragma once
// Hashes files on worker threads and hands the results back in submission order.
//
// The rules it keeps:
// - One thread, the submitter (the walk, or verify's loop), calls submit,
//   drain and finish. It alone moves head_ (the oldest result not yet given to
//   the sink) and tail_ (the jobs shown to the workers); jobs are filled in
//   past tail_ without the lock and shown kStageBatch at a time. Workers move
//   only next_, taking runs [first, end) of jobs by compare-exchange; a worker
//   that meets a large file hands the rest of its run back for others to take.
// - Results reach the sink on the submitter's thread in submission order,
//   whatever order the workers finish in: the sink sees slot head_ only once
//   that slot's done flag is set. A submitter that has to wait sleeps until a
//   run of results is done (or the last shown), then delivers what is ready.
// - A job's fields are the submitter's until it is shown; then the claiming
//   worker's alone (it sets rc and hex); once done is set, the submitter's
//   again, read by the sink, and the slot is reused after it.
// - Directory handles: a job's dir moves into holds_ once per run of jobs in
//   one directory, and workers see only job.at; a hold is let go once every
//   job before the next hold's first is delivered (drain lets go of all).
// - A claim's small files may be read first and hashed together after
//   (SmallBatch, where the digest can), always before the claim is marked done.
// - Workers take, before any claim: set-aside tasks (the two reader workers
//   only), files hashed ahead (the job in the file's place takes the result),
//   and pieces of a large BLAKE3 file another worker is hashing (help_; that
//   worker merges them and withdraws the file before its own job is done).
// - Workers start as work comes for them: one with the pipeline, another when
//   work waits and none sleeps (from the thread that sees it, and two more from
//   each new worker while work still waits; two starts in flight at most). None ends before finish, which joins
//   every one started; no worker starts once finish has begun.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "manifest/digest.h"
#include "manifest/head_start.h"
#include "manifest/platform.h"
#include "manifest/progress_line.h"
#include "manifest/tree_hash.h"

class HashAhead;

struct HashJob {
    std::string path{};   // file to hash, or its full name for messages when dir is set
    std::string label{};  // the caller's name for it
    bool hash = true;   // false: passed through in order, not hashed
    uint64_t size = 0;  // expected bytes, 0 if unknown; keeps large files apart
    int rc = 0;         // hash_file's result
    int err = 0;        // with kHashUnreadable, errno of the failure when known
    DirHandle dir{};      // when set, the file is `name` in dir
    std::string name{};
    // Set for a file known regular only by the directory's word, not yet examined:
    // it is left out (kHashSkipped) when the open file is one of these.
    const std::vector<FileId>* skip_ids = nullptr;
    // -x: a file whose open shows another volume than this is left out (kHashSkipped).
    bool one_volume = false;
    uint64_t volume = 0;
    // update: the file's recorded stamp and digest; a file that still has that
    // stamp keeps the digest unread (kept).
    // The stamp is its line as the manifest holds it, read by the worker.
    std::string_view known_stamp{};
    std::string_view known_hex{};
    bool kept = false;
    // update: a run of files that kept their digests, their lines made beside the
    // walk (kept_part, in kept_text): passed through in order and written as they are.
    std::shared_ptr<const std::string> kept_text{};
    std::string_view kept_part{};
    long kept_files = 0;
    bool absent = false;  // it failed because no file has that name
    FileStamp stamp{};    // as it stood when read (or kept)
    const Digest* digest = &kSha256Digest;  // the pipeline's, set when submitted
    char hex[kHexBufLen] = {};
    // dir as the workers see it: the pipeline holds the handle itself, once per run
    // of jobs in one directory, so no worker touches its count.
    const PlatformDir* at = nullptr;
    // Set when the file was handed to hash_ahead: its result is taken from there.
    std::shared_ptr<HashAhead> ahead{};
};

// A file hashed before its turn on any worker (a large file the walk comes to
// only after a subtree); the job in its place takes the result, or hashes the
// file itself when no worker has begun it.
class HashAhead {
public:
    explicit HashAhead(HashJob job) : job_(std::move(job)) {}
    void run(ProgressSlot* progress, TreeHelp* help);
    // rc and hex into job, waiting for a worker that has begun; false when none had.
    bool take(HashJob* job);

private:
    HeadStart start_;
    HashJob job_;
};

class HashPipeline {
public:
    using Sink = std::function<void(const HashJob&)>;

    // threads <= 1 hashes inline on the caller's thread.
    HashPipeline(int threads, Sink sink, const Digest& digest = kSha256Digest);
    ~HashPipeline();
    HashPipeline(const HashPipeline&) = delete;
    HashPipeline& operator=(const HashPipeline&) = delete;

    void submit(std::string path, std::string label, bool hash = true, uint64_t size = 0);
    void submit(HashJob&& job);
    // A job with nothing left to do (hash false): to the sink at once when every
    // job before it is delivered, else in its turn.
    void pass(HashJob&& job);
    void drain();   // every result so far delivered; more may be submitted
    void finish();  // every result delivered
    // finish, but the progress line stays up for the caller's next steps; it is
    // erased when the caller lets it go.
    std::unique_ptr<ProgressLine> finish_keeping_line();
    ProgressLine* progress_line() { return progress_.get(); }
    const Digest& digest() const { return *digest_; }
    // Whether jobs run on workers; only then may aside be called.
    bool threaded() const { return started_.load(std::memory_order_relaxed) > 0; }
    // Runs task on a worker before any further file, for work the submitting
    // thread will need soon (reading the directories it comes to next).
    void aside(std::function<void()> task);
    // Hashes the file on a worker before any further job.
    void hash_ahead(std::shared_ptr<HashAhead> file);

private:
    struct Slot {
        HashJob job;
        std::atomic<uint64_t> size{0};  // job.size, for claims that look ahead
        std::atomic<bool> done{false};
    };
    // The slots, each made when the submitting thread first comes to it: a run
    // of a few files does not have the system zero and map memory for thousands.
    class Ring {
    public:
        Ring() = default;
        explicit Ring(size_t n)
            : slots_(static_cast<Slot*>(::operator new(n * sizeof(Slot), std::align_val_t(alignof(Slot))))), n_(n) {}
        ~Ring() {
            for (size_t i = 0; i < made_; i++) slots_[i].~Slot();
            if (slots_) ::operator delete(slots_, std::align_val_t(alignof(Slot)));
        }
        Ring(const Ring&) = delete;
        Ring& operator=(const Ring&) = delete;
        Ring& operator=(Ring&& o) noexcept {
            std::swap(slots_, o.slots_);
            std::swap(n_, o.n_);
            std::swap(made_, o.made_);
            return *this;
        }
        size_t size() const { return n_; }
        // Slots [0, made) exist; the submitting thread makes the next before it
        // fills it, and no worker looks past the jobs shown to it.
        Slot& fill(size_t index) {
            if (made_ < n_ && index % n_ == made_) new (&slots_[made_++]) Slot();
            return slots_[index % n_];
        }
        Slot& operator[](size_t index) { return slots_[index % n_]; }

    private:
        Slot* slots_ = nullptr;
        size_t n_ = 0;
        size_t made_ = 0;
    };
    // Keeps dir open for the jobs from index first to the next hold's first.
    struct Hold {
        DirHandle dir;
        size_t first;
    };

    void worker(ProgressSlot* progress, bool reader);
    bool run_aside();
    bool run_ahead(ProgressSlot* progress);
    bool claim(size_t* first, size_t* end);
    bool claim_returned(size_t* first, size_t* end);
    bool work_waits(bool reader) const;
    bool await_work(bool reader);
    void publish();
    void hurry();
    void grow();
    void wake_one();
    void wake_or_grow();
    void wake_all();
    void deliver_ready(bool wait_for_head);
    void wait_done(const Slot& s, size_t index);
    void mark_done(size_t first, size_t end);

    Sink sink_;
    const Digest* digest_;
    Ring ring_;
    size_t threads_ = 0;  // workers it may start
    int spins_ = 0;  // looks at the work before sleeping
    // The submitting thread's own.
    size_t head_ = 0;    // oldest undelivered
    size_t staged_ = 0;  // filled past tail_ but not yet shown to the workers
    std::deque<Hold> holds_;
    // Shared without the lock, each on a line of its own.
    alignas(64) std::atomic<size_t> tail_{0};  // jobs shown to the workers
    alignas(64) std::atomic<size_t> next_{0};  // next to hand to a worker
    alignas(64) std::atomic<size_t> hurry_{0};  // jobs below this may be taken one by one
    std::atomic<int> idle_{0};                  // workers asleep
    std::atomic<int> idle_readers_{0};          // of them, those that read directories too
    std::atomic<size_t> waiting_for_;           // the job the submitting thread sleeps on
    std::atomic<size_t> returned_count_{0};
    std::atomic<size_t> aside_count_{0};
    std::atomic<size_t> ahead_count_{0};
    std::atomic<bool> stopping_{false};
    // Sleep and wake-up, and the claimed runs a worker handed back unstarted
    // when it met a large file in them.
    std::mutex mu_;
    std::condition_variable work_cv_, reader_cv_, done_cv_;
    std::vector<std::pair<size_t, size_t>> returned_;
    std::deque<std::function<void()>> aside_;
    std::deque<std::shared_ptr<HashAhead>> ahead_;
    // Workers started so far, and whether no more will be; workers_[i] for
    // i < started_ is written under start_mu_ and joined by finish.
    std::atomic<size_t> started_{0};
    std::atomic<bool> full_{false};
    std::atomic<int> starting_{0};  // workers started that have not begun yet
    std::mutex start_mu_;
    std::vector<std::thread> workers_;
    std::unique_ptr<ProgressLine> progress_;  // on a terminal only
    // The line as workers being started see it: progress_ may be handed to the
    // caller meanwhile, which keeps it until every worker is joined.
    ProgressLine* line_ = nullptr;
    // Pieces of large BLAKE3 files that the workers hash side by side; a worker
    // started for them starts the next while pieces wait.
    TreeHelp help_{[this] {
                       if (idle_.load() > 0) wake_all();
                       grow();
                   },
                   [this] { wake_or_grow(); }};
};
