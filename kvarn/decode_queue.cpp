#include "kvarn/decode_queue.h"

#include <deque>
#include <mutex>

#include "kvarn/codec.h"
#include "kvarn/format.h"

namespace kvarn {

namespace {
const char kLostRun[] = "an earlier file of its compressed run is damaged";

Expanded expand_alone(uint8_t method, const std::vector<uint8_t>& data, uint32_t original) {
    Expanded x;
    x.ok = expand_chunk(method, data.data(), data.size(), original, x.bytes, x.err);
    if (!x.ok) x.bytes.clear();
    return x;
}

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
        std::promise<Expanded> done;
    };
    RunDecoder decoder;
    bool lost = false;  // a part failed: the decoder cannot go on
    std::mutex mu;
    std::deque<Part> parts;
    bool draining = false;

    Expanded decode(Part& p) {
        Expanded x;
        if (lost) {
            x.err = kLostRun;
            return x;
        }
        x.ok = decoder.part(p.data.data(), p.data.size(), p.original, x.bytes, x.err);
        if (!x.ok) {
            lost = true;
            x.bytes.clear();
        }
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

DecodeQueue::Ticket DecodeQueue::expand(uint8_t method, std::vector<uint8_t> data, uint32_t original) {
    if (method == kChunkStored || method == kChunkLzip) {
        if (!pool_) return ready(expand_alone(method, data, original));
        auto in = std::make_shared<std::vector<uint8_t>>(std::move(data));
        std::function<Expanded()> job = [in, method, original] { return expand_alone(method, *in, original); };
        return pool_->submit(std::move(job)).share();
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
        Expanded x;
        x.err = kLostRun;
        return ready(std::move(x));
    }
    Run::Part part{std::move(data), original, {}};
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
        pool_->submit(std::move(job));
    }
    return t;
}

void DecodeQueue::end_run() { run_.reset(); }

}  // namespace kvarn
