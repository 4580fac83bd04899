#pragma once
// A manifest read whole for verify and update: its entries, the stamp recorded
// before each, and the exclude patterns it was made with.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"
#include "manifest/manifest_format.h"
#include "manifest/manifest_notes.h"
#include "manifest/manifest_pieces.h"
#include "manifest/platform.h"

struct Manifest {
    explicit Manifest(FILE* f) : lines(f, 4 << 20, true) {}
    ManifestLines lines;           // the text read as a stream, kept whole
    std::unique_ptr<char[]> text;  // or the file read whole at once
    std::vector<ManifestEntry> entries;
    std::vector<std::string> excludes;  // recorded patterns, in their order
    std::vector<std::deque<std::string>> unescaped;  // the names of escaped lines
    const Digest* digest = nullptr;     // as the header names it; null without a header
};

// How the manifest is read: a regular file whole, in pieces on up to `threads`
// threads (0: one a processor, at most 8) of at least min_piece bytes; with
// whole false, or for anything else (standard input, a pipe), line by line.
struct ManifestReading {
    bool whole = true;
    int threads = 0;
    size_t min_piece = size_t(1) << 20;
};

// False (the message in r.errors, r.rc 1) when the manifest cannot be read whole,
// holds neither a header nor an entry, or has a line past kMaxManifestLine.
// "-" is standard input.
bool read_manifest(const std::string& path, std::unique_ptr<Manifest>* out, Result& r,
                   const ManifestReading& how = {});

// The manifest's paths, for lookups by path: open addressing over the entries'
// indexes, with part of each hash beside them, so a lookup of a name not listed
// touches one line of the table, and one of a listed name one entry more. The
// table is in shards by the hash's top bits, each made whole by one thread;
// with one thread all are made on the calling one, the reference for the others.
class ListedPaths {
public:
    // threads 0: one a processor (at most 8) for a large manifest, else one.
    explicit ListedPaths(const std::vector<ManifestEntry>& entries, int threads = 0);
    bool contains(std::string_view path) const { return find(path) >= 0; }
    // The first entry with this path, or -1.
    long find(std::string_view path) const {
        uint64_t h = std::hash<std::string_view>{}(path);
        const std::vector<Slot>& slots = shards_[h >> kShardShift];
        size_t mask = slots.size() - 1;
        for (size_t at = size_t(h) & mask; slots[at].entry; at = (at + 1) & mask)
            if (slots[at].tag == uint32_t(h >> 32) && entries_[slots[at].entry - 1].path == path)
                return long(slots[at].entry) - 1;
        return -1;
    }
    // Whether entry i is the first with its path (a path listed twice is one file).
    bool first_of_path(size_t i) const { return !later_[i]; }

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t entry = 0;  // index + 1; 0 for a free slot
    };
    static constexpr int kShardBits = 4;
    static constexpr int kShardShift = 64 - kShardBits;
    void make_shard(size_t shard, const std::vector<uint64_t>& hashes);

    const std::vector<ManifestEntry>& entries_;
    std::vector<Slot> shards_[1 << kShardBits];
    std::vector<char> later_;  // by entry: an earlier entry has the same path
};
