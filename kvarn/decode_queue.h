#pragma once
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kvarn/work_pool.h"

// Chunk records expanded on a work pool while the reader reads on. A chunk
// of its own is expanded whenever a worker is free; the parts of one run go
// to one decoder, in the order they were handed over. With no threads every
// chunk is expanded at once, on the caller's thread: the reference the
// pool's output is tested against.
namespace kvarn {

// What a file of a compressed run reports when an earlier file of the run is
// damaged: the queue and the listing say the same.
inline constexpr char kLostRun[] = "an earlier file of its compressed run is damaged";

struct Expanded {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string err;
    bool digested = false;  // digest holds the SHA-256 of what it expanded to
    uint8_t digest[32] = {};
    uint64_t repaired = 0;  // flipped bits the unpacking corrected
};

// What a chunk's ticket carries: its bytes, with their SHA-256 (a chunk that
// is a file's whole data is hashed by the thread that expands it), or the
// digest alone when nobody reads the bytes.
// kPrefix: the bytes, and when the data ends early (a run's part cut by
// damage) those that came out before it, the chunk failing all the same.
enum class Yield : uint8_t { kBytes, kBytesAndDigest, kDigest, kPrefix };

// Makes a chunk record's data from what was handed over (repairs its blocks)
// on the thread that expands it; false with err set when it cannot.
using Unpack = std::function<bool(std::vector<uint8_t>& data, uint64_t& repaired, std::string& err)>;

class DecodeQueue {
public:
    explicit DecodeQueue(unsigned threads = 0);
    ~DecodeQueue();
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

    using Ticket = std::shared_future<Expanded>;
    // Takes one chunk record's data; the ticket gives what it expands to.
    // An unpack step runs first; what it fails with is the chunk's error,
    // also where the run is lost already.
    Ticket expand(uint8_t method, std::vector<uint8_t> data, uint32_t original, Yield yield = Yield::kBytes,
                  Unpack unpack = {});
    // The run in progress cannot go on: a part that continues a run now
    // finds none, until a part begins a new one.
    void end_run();
    unsigned threads() const { return threads_; }

private:
    struct Run;
    static void drain(const std::shared_ptr<Run>& run);
    unsigned threads_;
    std::unique_ptr<WorkPool> pool_;
    std::shared_ptr<Run> run_;  // the run the next continuing part belongs to
};

}  // namespace kvarn
