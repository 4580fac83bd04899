#include "kvarn/decode_queue.h"

#include <deque>
#include <mutex>

#include "kvarn/codec.h"
#include "kvarn/format.h"
#include "manifest/sha256.h"

namespace kvarn {

namespace {

void add_digest(Expanded& x) {
    sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, x.bytes.data(), x.bytes.size());
    sha256_final(&sha, x.digest);
    x.digested = true;
}

// Expanding for the digest alone: into a buffer the thread keeps (up to
// kScratch bytes), so no memory is taken from the system and given back for
// every chunk.
constexpr size_t kScratch = size_t(4) << 20;

template <class Expand>
void expand_for(Yield yield, uint32_t original, Expanded& x, Expand expand) {
    thread_local std::vector<uint8_t> scratch;
    const bool reuse = yield == Yield::kDigest && original <= kScratch;
    if (reuse) x.bytes.swap(scratch);
    x.ok = expand(x.bytes);
    if (x.ok && yield != Yield::kBytes && yield != Yield::kPrefix) add_digest(x);
    if (reuse) x.bytes.swap(scratch);
    if ((!x.ok && yield != Yield::kPrefix) || yield == Yield::kDigest) std::vector<uint8_t>().swap(x.bytes);
}

bool unpacked(const Unpack& unpack, std::vector<uint8_t>& data, Expanded& x) {
    return !unpack || unpack(data, x.repaired, x.err);
}

Expanded expand_alone(uint8_t method, std::vector<uint8_t>& data, uint32_t original, Yield yield,
                      const Unpack& unpack) {
    Expanded x;
    if (!unpacked(unpack, data, x)) return x;
    expand_for(yield, original, x, [&](std::vector<uint8_t>& out) {
        return expand_chunk(method, data.data(), data.size(), original, out, x.err);
    });
    return x;
}

// A run's parts are decoded one after another, so a run waiting for a
// worker goes before chunks of their own, which any worker can take (the
// larger first).
constexpr uint64_t kRunWeight = UINT64_MAX;

DecodeQueue::Ticket ready(Expanded x) {
    std::promise<Expanded> p;
    p.set_value(std::move(x));
    return p.get_future().share();
}
}  // namespace

// One run's decoder and the parts waiting for it. At most one worker drains
// it at a time, so its parts are decoded one after another, in order.
struct DecodeQueue::Run {
    struct Part {
        std::vector<uint8_t> data;
        uint32_t original;
        Yield yield;
        Unpack unpack;
        std::promise<Expanded> done;
    };
    RunDecoder decoder;
    bool lost = false;  // a part failed: the decoder cannot go on
    std::mutex mu;
    std::deque<Part> parts;
    bool draining = false;

    Expanded decode(Part& p) {
        Expanded x;
        if (!unpacked(p.unpack, p.data, x)) {
            lost = true;
            return x;
        }
        if (lost) {
            x.err = kLostRun;
            return x;
        }
        expand_for(p.yield, p.original, x, [&](std::vector<uint8_t>& out) {
            return decoder.part(p.data.data(), p.data.size(), p.original, out, x.err);
        });
        lost = !x.ok;
        std::vector<uint8_t>().swap(p.data);
        return x;
    }
};

DecodeQueue::DecodeQueue(unsigned threads) : threads_(threads) {
    if (threads_) pool_ = std::make_unique<WorkPool>(threads_);
}

// The pool finishes every job it holds before its threads end.
DecodeQueue::~DecodeQueue() { pool_.reset(); }

void DecodeQueue::drain(const std::shared_ptr<Run>& run) {
    for (;;) {
        Run::Part part;
        {
            std::lock_guard<std::mutex> lock(run->mu);
            if (run->parts.empty()) {
                run->draining = false;
                return;
            }
            part = std::move(run->parts.front());
            run->parts.pop_front();
        }
        part.done.set_value(run->decode(part));
    }
}

DecodeQueue::Ticket DecodeQueue::expand(uint8_t method, std::vector<uint8_t> data, uint32_t original, Yield yield,
                                        Unpack unpack) {
    if (method == kChunkStored || method == kChunkLzip) {
        if (!pool_) return ready(expand_alone(method, data, original, yield, unpack));
        auto in = std::make_shared<std::vector<uint8_t>>(std::move(data));
        std::function<Expanded()> job = [in, method, original, yield, unpack = std::move(unpack)] {
            return expand_alone(method, *in, original, yield, unpack);
        };
        return pool_->submit(std::move(job), original).share();
    }
    if (method != kChunkRunFirst && method != kChunkRunNext) {
        // Perhaps a run's part whose method byte is damaged: the run ends here.
        end_run();
        Expanded x;
        x.err = "unknown chunk method";
        return ready(std::move(x));
    }
    if (method == kChunkRunFirst) run_ = std::make_shared<Run>();
    if (!run_) {
        // Its blocks are still repaired, so the repaired bits and an error of
        // its own are as they would be had the reader repaired them.
        auto lost = [](std::vector<uint8_t>& in, const Unpack& u) {
            Expanded x;
            if (unpacked(u, in, x)) x.err = kLostRun;
            return x;
        };
        if (!unpack || !pool_) return ready(lost(data, unpack));
        auto in = std::make_shared<std::vector<uint8_t>>(std::move(data));
        std::function<Expanded()> job = [in, lost, unpack = std::move(unpack)] { return lost(*in, unpack); };
        return pool_->submit(std::move(job), original).share();
    }
    Run::Part part{std::move(data), original, yield, std::move(unpack), {}};
    Ticket t = part.done.get_future().share();
    if (!pool_) {
        part.done.set_value(run_->decode(part));
        return t;
    }
    bool start;
    {
        std::lock_guard<std::mutex> lock(run_->mu);
        run_->parts.push_back(std::move(part));
        start = !run_->draining;
        run_->draining = true;
    }
    if (start) {
        std::shared_ptr<Run> run = run_;
        std::function<void()> job = [run] { drain(run); };
        pool_->submit(std::move(job), kRunWeight);
    }
    return t;
}

void DecodeQueue::end_run() { run_.reset(); }

}  // namespace kvarn
