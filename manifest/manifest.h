#pragma once
// The manifest engine: create, verify and the self-test.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/result.h"
#include "manifest/digest.h"
#include "manifest/manifest_format.h"
#include "manifest/platform.h"
#include "manifest/walk_filter.h"

// hash_file's results besides 0 (the hex digest is set).
constexpr int kHashUnreadable = -1;  // cannot be opened, not a regular file, or a read error
constexpr int kHashChanged = -2;     // changed while it was read, and again on the second read
constexpr int kHashSkipped = -3;     // the caller's check turned it down before it was read
constexpr int kHashStopped = -4;     // not read to its end: the run was asked to stop

// Directories held open by a walk and by its queued jobs; past this many the walk
// waits for the queue, so a wide tree never runs out of descriptors: 256, or a
// quarter of the descriptors the process may have when that is less.
int manifest_max_open_dirs();
// Folders a walk keeps open along its path (a quarter of the descriptors); a
// deeper walk lets folders go and opens them again, slower but the same.
int manifest_max_kept_folders();

struct ProgressSlot;
class TreeHelp;

// 0 and the hex digest, or -1 when the file cannot be opened or read to its end.
// With progress, the bytes read are counted there as they go.
int hash_file(const char* path, char hex[kHexBufLen], ProgressSlot* progress = nullptr,
              const Digest& digest = kSha256Digest);
// The file `name` in dir, read again when it changes while read: 0, kHashUnreadable or
// kHashChanged. The progress line shows it as `shown`. check, when given, sees the
// open file's first stamp and may turn it down (kHashSkipped). With help, a large
// BLAKE3 file is hashed by help's workers beside this thread.
using OpenedCheck = std::function<bool(const FileStamp&)>;
// With stamp_out, the file's stamp as it stood after the read that gave the digest.
int hash_file_at(const PlatformDir* dir, const std::string& name, char hex[kHexBufLen],
                 ProgressSlot* progress = nullptr, const char* shown = nullptr, const OpenedCheck& check = {},
                 FileStamp* stamp_out = nullptr, const Digest& digest = kSha256Digest, TreeHelp* help = nullptr);
int hash_stream(FILE* f, char hex[kHexBufLen], const Digest& digest = kSha256Digest);

struct CreateOptions {
    WalkRules rules;
    bool stamps = false;  // a stamp line before each entry
    ManifestForm form{};
};

struct VerifyOptions {
    WalkRules rules;                 // patterns add to those the manifest records
    std::vector<std::string> only;   // paths below the top, "/"-separated; empty: all
    bool ignore_missing = false;
    // Without a header, the digest asked for; else the one the name ends in (".b3"), else SHA-256.
    const Digest* digest = nullptr;
};

// Writes "<manifest>" for dir at path; the walk's read errors go to r.errors.
void create_step(const std::string& dir, const std::string& path, Result& r, const CreateOptions& options = {});
void verify_step(const std::string& dir, const std::string& path, Result& r, const VerifyOptions& options = {});
// Brings the manifest at path up to date with dir, reading only files that are new
// or whose stamps moved.
// The digest is the header's, else as verify finds it; a manifest without a header stays without comment lines.
void update_step(const std::string& dir, const std::string& path, Result& r, const WalkRules& rules = {},
                 const Digest* digest = nullptr);
Result selftest_result();

struct UpdateBook;
class LineWriter;

// Process-wide while one manifest is written.
struct WalkState {
    FILE* out = nullptr;
    long count = 0;
    WalkFilter filter;
    int write_errno = 0;  // first failed write of an entry line
    bool stamps = false;
    UpdateBook* update = nullptr;  // set while update writes the manifest anew
    long failures = 0;    // what below the top could not be read, listed or recorded
    ManifestForm form{};
    LineWriter* writer = nullptr;  // set while write_manifest writes; else lines go to out as they come
    std::string top{};             // the walk's top folder as typed, and its labels' prefix length
    size_t top_rel_len = 0;
};
extern WalkState g_walk;
extern Result* g_result;

// How a manifest is written: create's options, or update's with its book.
struct ManifestPlan {
    WalkRules rules;
    bool stamps = false;
    UpdateBook* update = nullptr;
    ManifestForm form{};
};
// Writes the manifest at path as create does (replaced whole or written as it is);
// 0 or the error number. The walk's messages go to r.
// to_stdout, when given, is set when the manifest went to standard output.
int write_manifest_file(const std::string& dir, const std::string& path, const ManifestPlan& plan, Result& r,
                        bool* to_stdout = nullptr);

// A run stopped on request (err ECANCELED): the message for step ("create") in r,
// rc 1, and true; false for any other outcome.
bool report_cancelled(int err, const char* step, const std::string& path, Result& r);

// Walks dir depth-first, hashing regular files into g_walk.out.
void walk_create(const char* dir, const char* rel_prefix);

// What to leave out when the manifest at path is written to out (new_file, or
// path itself when new_file is empty); verify leaves out the same.
WalkExclusion manifest_exclusion(const std::string& path, const std::string& new_file);

// Hashing threads for create and verify: 0 means one per available processor.
void manifest_set_threads(int n);
int manifest_threads();

// On a fatal error (no memory): removes a new manifest not yet complete.
void manifest_remove_unfinished();

// Whether verify's report lines go to a terminal: names are then shown escaped.
void manifest_set_terminal_report(bool on);

// Whether create and verify may show a progress line (only ever on a terminal).
void manifest_set_progress(bool on);
