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
#include "manifest/platform.h"

// An entry line, as views into the manifest's text, which the reader keeps whole.
struct ManifestEntry {
    std::string_view hash;  // as written, up to 64 characters, not validated
    std::string_view path;
    // The stamp line that stood right before it, read only where it is wanted:
    // verify needs it for a CHANGED file alone. Empty when there was none.
    std::string_view stamp_note;
    // False when there was no stamp line or it is not one of ours.
    bool stamp(FileStamp* st) const { return !stamp_note.empty() && parse_stamp_note(stamp_note, st); }
};

struct Manifest {
    explicit Manifest(FILE* f) : lines(f, 4 << 20, true) {}
    ManifestLines lines;
    std::vector<ManifestEntry> entries;
    std::vector<std::string> excludes;  // recorded patterns, in their order
    std::deque<std::string> unescaped;  // the names of escaped lines; a deque keeps views valid
    const Digest* digest = nullptr;     // as the header names it; null without a header
};

// False (the message in r.errors, r.rc 1) when the manifest cannot be read whole,
// holds neither a header nor an entry, or has a line past kMaxManifestLine.
// "-" is standard input.
bool read_manifest(const std::string& path, std::unique_ptr<Manifest>* out, Result& r);

// The manifest's paths, for lookups by path: open addressing over the entries'
// indexes, with part of each hash beside them, so a lookup of a name not listed
// touches one line of the table, and one of a listed name one entry more.
class ListedPaths {
public:
    explicit ListedPaths(const std::vector<ManifestEntry>& entries);
    bool contains(std::string_view path) const { return find(path) >= 0; }
    // The first entry with this path, or -1.
    long find(std::string_view path) const {
        uint64_t h = std::hash<std::string_view>{}(path);
        size_t mask = slots_.size() - 1;
        for (size_t at = size_t(h) & mask; slots_[at].entry; at = (at + 1) & mask)
            if (slots_[at].tag == uint32_t(h >> 32) && entries_[slots_[at].entry - 1].path == path)
                return long(slots_[at].entry) - 1;
        return -1;
    }
    // Whether entry i is the first with its path (a path listed twice is one file).
    bool first_of_path(size_t i) const { return !later_[i]; }

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t entry = 0;  // index + 1; 0 for a free slot
    };
    const std::vector<ManifestEntry>& entries_;
    std::vector<Slot> slots_;
    std::vector<char> later_;  // by entry: an earlier entry has the same path
};
