#pragma once
// update's look at a listing's files on threads beside the walk: a file the
// directory calls regular that still has the size and times the manifest
// records keeps its digest unread, and its lines are made there too, so the
// walk's thread only hands them on in its order. What the look passes over
// (any other name, a changed or new file) the walk does as without it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "manifest/dir_listing.h"
#include "manifest/manifest_pieces.h"
#include "manifest/platform.h"

class ListedPaths;
class WalkFilter;

// Whether name in dir still has the stamp recorded in note, with a digest of
// the length d writes in hex: *now is then its stamp. With one_volume, only
// on that volume.
bool still_as_recorded(const PlatformDir& dir, const std::string& name, std::string_view note, std::string_view hex,
                       const Digest& d, bool one_volume, uint64_t volume, FileStamp* now);

// What the look needs of the walk: the old entries and their table by path,
// what it leaves out, and how the lines are written.
struct StampLook {
    const std::vector<ManifestEntry>* entries = nullptr;
    const ListedPaths* paths = nullptr;
    const WalkFilter* filter = nullptr;
    const Digest* digest = nullptr;
    bool stamp_lines = false;  // a stamp line before each entry
    bool one_volume = false;   // -x: only files on the top's volume keep their digest here
    uint64_t volume = 0;
};

class StampCheck;

// The look at one piece of a listing, in chunks of names that any of the
// threads, or the walk itself when none has begun one, takes in turn.
class PieceCheck {
public:
    PieceCheck(const StampLook& look, DirHandle dir, FileId dir_id, std::string rel_prefix, const Listing& l);

    // Whether name i keeps its recorded digest, once the look at its chunk is
    // done (on this thread when no other has begun it).
    bool kept(size_t i);
    uint32_t entry(size_t i) const { return names_[i].entry; }
    // The chunk name i is in, and the lines of its kept names [first, end) of that chunk.
    size_t chunk_of(size_t i) const { return i / kChunk; }
    std::shared_ptr<const std::string> chunk_lines(size_t i) const { return chunks_[i / kChunk].lines; }
    std::string_view lines(size_t first, size_t end) const;
    // No chunk begins after this, and none is running when it returns: what
    // was not looked at is not kept. The listing and the folder are let go.
    void stop();

private:
    friend class StampCheck;
    static constexpr size_t kChunk = 64;
    enum State { waiting, running, done, skipped };
    struct Name {
        bool kept = false;
        uint32_t entry = 0;
        uint32_t end = 0;  // where its lines end in its chunk's text
    };
    struct Chunk {
        std::atomic<int> state{waiting};
        std::shared_ptr<const std::string> lines;
    };
    bool run(size_t chunk);  // false when the chunk was taken already
    void look(size_t chunk);
    void wait(size_t chunk);

    StampLook look_;
    DirHandle dir_;
    FileId dir_id_;
    std::string rel_prefix_;
    const ListedName* names_at_;  // the listing's names, which stay where they are when it is moved
    std::vector<Name> names_;
    std::unique_ptr<Chunk[]> chunks_;
    size_t chunk_count_;
    std::mutex mu_;
    std::condition_variable done_;
    std::atomic<int> waiters_{0};
};

// The threads that look at pieces, started as pieces come for them.
class StampCheck {
public:
    StampCheck(int threads, const StampLook& look) : most_(size_t(std::max(threads, 1))), look_(look) {}
    ~StampCheck();
    StampCheck(const StampCheck&) = delete;
    StampCheck& operator=(const StampCheck&) = delete;

    // The look at l's names begins, from any thread; l's names stay as they are
    // (l may be moved) until the result's stop(), but for the files hashed ahead.
    std::shared_ptr<PieceCheck> start(const DirHandle& dir, const FileId& dir_id, const std::string& rel_prefix,
                                      const Listing& l);
    // Runs task on one of the threads before any chunk: a folder the walk comes to soon read ahead.
    void aside(std::function<void()> task);

private:
    void work();
    void wake();  // with mu_ held

    size_t most_;
    StampLook look_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::pair<std::shared_ptr<PieceCheck>, size_t>> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};
