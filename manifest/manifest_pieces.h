#pragma once
// A manifest's lines turned into its entries: one line at a time as the line
// reader gives them (EntryScan), or the text held whole, split into pieces
// that begin at a line's start and read on several threads at once, then
// joined as one reading in order would have found them: a stamp line that
// ends one piece belongs to the entry that begins the next, patterns count
// only before the first entry, and a long line is numbered from the top.
// The line reader is the reference the pieces must agree with.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/digest.h"
#include "manifest/manifest_format.h"
#include "manifest/manifest_notes.h"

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

// The lines after the first, one at a time, in the digest the first named.
struct EntryScan {
    const Digest* digest;
    std::vector<ManifestEntry>* entries;
    std::deque<std::string>* names;  // the names of escaped lines; a deque keeps views valid
    std::vector<std::string_view> excludes;  // patterns before the first entry line
    bool begun = false;   // an entry line was seen
    bool header = false;  // a "# treeseal " line was seen
    ManifestEntry next;   // the next entry, with the stamp line before it
    void take(std::string_view line);
};

struct ManifestText {
    std::vector<ManifestEntry>* entries;          // appended to, in the text's order
    std::vector<std::string>* excludes;           // recorded patterns, appended to
    std::vector<std::deque<std::string>>* names;  // the unescaped names, a deque a piece
    const Digest* digest = nullptr;               // as the header names it
    HeaderDigest named = HeaderDigest::none;
    std::string_view unknown;    // the digest a header names that is not known
    bool header = false;         // a "# treeseal " line was seen
    size_t too_long_line = 0;    // 1-based number of the first line past max_line, or 0
};

// Reads text (the whole file) into out. Pieces are at least min_piece bytes,
// at most `threads` of them; with one, all is read on the calling thread.
void parse_manifest_text(std::string_view text, size_t max_line, int threads, size_t min_piece, ManifestText* out);
