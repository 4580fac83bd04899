#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "app/fmt.h"
#include "manifest/dir_listing.h"
#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/platform.h"
#include "manifest/run_environment.h"
#include "manifest/run_stop.h"

WalkState g_walk;
Result* g_result = nullptr;

namespace {

int g_threads = 0;

struct Walk {
    HashPipeline* pipeline;
    std::vector<FileId> ancestors;  // directories on the current path
    int reading_ahead = 0;          // subdirectories handed to the workers to read
};

void add_error(std::string message) {
    if (g_result) g_result->errors.push_back(std::move(message));
}

void write_entry(const HashJob& job) {
    if (job.rc == kHashSkipped || job.rc == kHashStopped) return;
    if (job.rc == kHashChanged) {
        add_error(fmt("treeseal: %s changed while it was read", job.path.c_str()));
        return;
    }
    if (job.rc != 0) {
        add_error(fmt("treeseal: cannot read %s", job.path.c_str()));
        return;
    }
    if (!job.hash) {
        add_error(unlistable_name_message(job.path));
        return;
    }
    if (g_walk.write_errno) return;
    if (fprintf(g_walk.out, "%s  %s\n", job.hex, job.label.c_str()) < 0) {
        g_walk.write_errno = errno ? errno : EIO;
        return;
    }
    g_walk.count++;
}

bool on_path(const std::vector<FileId>& ancestors, const FileId& id) {
    for (const FileId& a : ancestors)
        if (a == id) return true;
    return false;
}

bool is_leftover(const WalkExclusion& x, const std::string& name) {
    return !x.leftover_prefix.empty() && name.size() == x.leftover_prefix.size() + 6 &&
           name.compare(0, x.leftover_prefix.size(), x.leftover_prefix) == 0;
}

// The manifest's own name, or an unfinished one, in the manifest's folder.
bool excluded_name(const WalkExclusion& x, const FileId& dir, const std::string& name) {
    return dir == x.dir && (name == x.name || is_leftover(x, name));
}

bool excluded(const WalkExclusion& x, const FileId& dir, const std::string& name, const FileId& file) {
    if (excluded_name(x, dir, name)) return true;
    for (const FileId& f : x.files)
        if (f == file) return true;
    return false;
}

// A directory that cannot be listed, reported in walk order with the file lines around it.
void report_unreadable(Walk& w, std::string full) {
    HashJob job{.path = std::move(full), .hash = false, .rc = kHashUnreadable};
    w.pipeline->submit(std::move(job));
}

// Names read at a time, the walk's own or a worker's for a directory ahead.
constexpr size_t kListingPiece = 1024;
// Directories the workers open and list ahead of the walk at most, across all levels.
constexpr int kMaxReadAhead = 8;

// Subdirectories of one listing handed to the workers, in listing order.
struct Ahead {
    size_t index;  // in the listing
    std::shared_ptr<ReadAhead> read;
};

// With workers, the listings of the subdirectories the walk comes to next are
// read on them, so the walk's thread only hands out files; the names and the
// order are those of the walk's own reading.
void read_ahead(Walk& w, const DirHandle& dir, const Listing& l, size_t* scanned, std::deque<Ahead>* ahead) {
    if (!w.pipeline->threaded()) return;
    for (; *scanned < l.names.size() && w.reading_ahead < kMaxReadAhead; ++*scanned) {
        const ListedName& n = l.names[*scanned];
        if (n.got != DirRead::entry || !n.examined || n.st.kind != FileKind::directory || !n.st.id.valid) continue;
        auto read = std::make_shared<ReadAhead>(dir, n.name, kListingPiece);
        w.pipeline->aside([read] { read->run(); });
        ahead->push_back({*scanned, std::move(read)});
        w.reading_ahead++;
    }
}

// Files at least this large that the walk reaches only after a subdirectory's
// subtree are hashed before their turn, so a large file never waits for small
// ones; at most so many of them per piece, and the status of at most so many
// names the directory calls regular is asked to find them.
constexpr uint64_t kHashAheadMin = 4 << 20;
constexpr int kMaxHashAhead = 4;
constexpr int kMaxSizeQueries = 32;

void hash_large_ahead(Walk& w, const DirHandle& dir, const FileId& dir_id, const std::string& full_dir, Listing* l) {
    if (!w.pipeline->threaded()) return;
    bool after_dir = false;
    int queued = 0, queries = 0;
    for (ListedName& n : l->names) {
        if (queued == kMaxHashAhead) break;
        if (n.got != DirRead::entry) continue;
        if (n.examined && n.st.kind == FileKind::directory) {
            after_dir = true;
            continue;
        }
        if (!after_dir || !name_fits_line(n.name.c_str())) continue;
        FileStatus st = n.st;
        if (n.regular_hint) {
            if (queries++ == kMaxSizeQueries || excluded_name(g_walk.exclude, dir_id, n.name)) continue;
            if (!platform_stat_at(*dir, n.name, &st)) continue;
        } else if (!n.examined || excluded(g_walk.exclude, dir_id, n.name, st.id)) {
            continue;
        }
        if (st.kind != FileKind::regular || st.size < kHashAheadMin) continue;
        // The job as the walk will give it in its turn.
        HashJob job{.path = full_dir + "/" + n.name, .dir = dir, .name = n.name};
        if (n.regular_hint) {
            job.skip_ids = &g_walk.exclude.files;
        } else {
            job.size = st.size;
        }
        n.ahead = std::make_shared<HashAhead>(std::move(job));
        w.pipeline->hash_ahead(n.ahead);
        queued++;
    }
}

// Subdirectories read ahead that the walk passed by (before index `before`) are given up.
void give_up(Walk& w, std::deque<Ahead>* ahead, size_t before) {
    while (!ahead->empty() && ahead->front().index < before) {
        ahead->front().read->cancel();
        ahead->pop_front();
        w.reading_ahead--;
    }
}

// The subdirectory `name` of dir as a worker read it ahead, when it is the one
// the walk examined; else opened here.
DirHandle open_subdir(Walk& w, const DirHandle& dir, const ListedName& n, size_t index, std::deque<Ahead>* ahead,
                      Listing* first) {
    if (!ahead->empty() && ahead->front().index == index) {
        std::shared_ptr<ReadAhead> read = std::move(ahead->front().read);
        ahead->pop_front();
        w.reading_ahead--;
        DirHandle sub;
        if (read->take(&sub, first) && platform_dir_id(*sub) == n.st.id) return sub;
        *first = Listing{};
    }
    if (platform_open_dir_count() >= kMaxOpenDirs) w.pipeline->drain();
    return platform_open_subdir(*dir, n.name);
}

void walk_dir(Walk& w, const DirHandle& dir, const std::string& full_dir, const std::string& rel_prefix,
              Listing l) {
    FileId dir_id = platform_dir_id(*dir);
    std::deque<Ahead> ahead;
    size_t scanned = 0;
    hash_large_ahead(w, dir, dir_id, full_dir, &l);
    for (size_t i = 0;; i++) {
        if (i == l.names.size()) {
            if (!l.more) break;
            give_up(w, &ahead, SIZE_MAX);
            l = read_listing(*dir, kListingPiece);
            i = 0;
            scanned = 0;
            if (l.names.empty()) break;
            hash_large_ahead(w, dir, dir_id, full_dir, &l);
        }
        give_up(w, &ahead, i);
        read_ahead(w, dir, l, &scanned, &ahead);
        ListedName& n = l.names[i];
        if (n.got == DirRead::error) {
            report_unreadable(w, full_dir);
            break;
        }
        if (g_walk.write_errno || manifest_stop_requested()) break;
        std::string full = full_dir + "/" + n.name;
        if (n.got == DirRead::bad_name) {
            // No manifest line can hold it, and leaving it out unsaid would hide it.
            report_unreadable(w, std::move(full));
            if (g_result) g_result->rc = 1;
            continue;
        }
        std::string rel = rel_prefix.empty() ? n.name : rel_prefix + "/" + n.name;
        if (n.regular_hint) {
            // The directory says regular and no link: the status query is left to the
            // worker's open, which also checks the file's identity.
            if (excluded_name(g_walk.exclude, dir_id, n.name)) continue;
            HashJob job{.path = std::move(full), .label = std::move(rel), .hash = name_fits_line(n.name.c_str()),
                        .dir = dir, .name = n.name, .skip_ids = &g_walk.exclude.files, .ahead = std::move(n.ahead)};
            w.pipeline->submit(std::move(job));
            continue;
        }
        if (!n.examined) continue;
        const FileStatus& st = n.st;
        if (st.kind == FileKind::directory) {
            if (on_path(w.ancestors, st.id)) continue;  // a link back up: walking it never ends
            Listing first;
            DirHandle sub = open_subdir(w, dir, n, i, &ahead, &first);
            if (!sub) {
                report_unreadable(w, std::move(full));
                continue;
            }
            if (first.names.empty() && !first.more) first = read_listing(*sub, kListingPiece);
            w.ancestors.push_back(st.id);
            walk_dir(w, sub, full, rel, std::move(first));
            w.ancestors.pop_back();
        } else if (st.kind == FileKind::regular) {
            if (excluded(g_walk.exclude, dir_id, n.name, st.id)) continue;
            // Reported in walk order with the read errors, through the pipeline.
            HashJob job{.path = std::move(full), .label = std::move(rel), .hash = name_fits_line(n.name.c_str()),
                        .size = st.size, .dir = dir, .name = n.name, .ahead = std::move(n.ahead)};
            w.pipeline->submit(std::move(job));
        }
    }
    give_up(w, &ahead, SIZE_MAX);
}

std::string random_suffix(uint32_t attempt) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint32_t n = platform_tick_ms() * 0x9E3779B1u + attempt * 2246822519u + platform_pid() * 3266489917u;
    std::string s;
    for (int i = 0; i < 6; i++) {
        s += kChars[n % 36];
        n = n / 36 + (n << 7) * 2654435761u + attempt;
    }
    return s;
}

// A new file beside path, under a name no file has; null and errno on failure.
FILE* create_beside(const std::string& path, const std::string& prefix, std::string* new_path) {
    for (uint32_t attempt = 0; attempt < 100; attempt++) {
        *new_path = platform_beside(path, prefix + random_suffix(attempt));
        if (FILE* f = platform_create_new(*new_path, path)) return f;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Writes the header and the entries; 0 or the first write error.
int write_manifest(FILE* out, const std::string& dir, WalkExclusion exclude) {
    // Lines go out in 64 KiB writes, not stdio's 4 KiB: the walk's thread makes them.
    // One create step runs at a time and closes the file before the next begins.
    static char buffer[1 << 16];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    g_walk = WalkState{out, 0, std::move(exclude), 0};
    if (fprintf(out, "# treeseal v1 root=%s\n", dir.c_str()) < 0) g_walk.write_errno = errno ? errno : EIO;
    if (!g_walk.write_errno) walk_create(dir.c_str(), "");
    // A stopped walk is an unfinished manifest: never put in place of the old one.
    if (!g_walk.write_errno && manifest_stop_requested()) g_walk.write_errno = ECANCELED;
    g_walk.exclude = WalkExclusion{};
    // Buffered lines reach the file only here: a full disk shows up at the flush.
    if (fflush(out) != 0 && !g_walk.write_errno) g_walk.write_errno = errno ? errno : EIO;
    if (ferror(out) && !g_walk.write_errno) g_walk.write_errno = EIO;
    return g_walk.write_errno;
}

// ".NAME.tmp-" and six characters: the name is cut so the whole stays within a
// name's 255 bytes, at a character's start.
std::string new_file_prefix(const std::string& path) {
    std::string name = platform_last_name(path);
    if (name.size() > 200) {
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;
        name.resize(cut);
    }
    return "." + name + ".tmp-";
}

// A device or a pipe (or an error to report as opening gives it): written as it is.
int create_direct(const std::string& dir, const std::string& path) {
    FILE* out = platform_fopen(path, "w");
    if (!out) return errno;
    int err = write_manifest(out, dir, manifest_exclusion(path, ""));
    if (fclose(out) != 0 && !err) err = errno ? errno : EIO;
    return err;
}

// A new file beside the destination, renamed over it only once all of it is on the
// disk: an interrupted or failed run leaves the old manifest as it was.
int create_replacing(const std::string& dir, const std::string& path) {
    if (!platform_may_write(path)) return errno;
    std::string new_path;
    FILE* out = create_beside(path, new_file_prefix(path), &new_path);
    if (!out) return errno;
    int err = write_manifest(out, dir, manifest_exclusion(path, new_path));
    if (!err && !platform_sync_file(out)) err = errno ? errno : EIO;
    if (fclose(out) != 0 && !err) err = errno ? errno : EIO;
    if (!err && !platform_replace_file(new_path, path)) err = errno ? errno : EIO;
    if (err) platform_remove_file(new_path);
    return err;
}

}  // namespace

void manifest_set_threads(int n) { g_threads = n; }

int manifest_threads() {
    if (g_threads > 0) return g_threads;
    // The walk keeps a thread busy too: hashing threads past the other processors
    // would only take turns with it (and with each other), so they are not started.
    int cpus = platform_cpu_count();
    int most = cpus <= 1 ? 1 : std::max(2, cpus - 1);
    int n = 0;
    if (const char* v = getenv("TREESEAL_THREADS"); v && parse_thread_count(v, &n)) return std::min(n, most);
    return std::min(most, 16);
}

WalkExclusion manifest_exclusion(const std::string& path, const std::string& new_file) {
    WalkExclusion x;
    FileStatus st;
    if (platform_stat(platform_beside(path, "."), &st)) x.dir = st.id;
    x.name = platform_last_name(path);
    x.leftover_prefix = new_file_prefix(path);
    if (platform_lstat(path, &st) && st.kind == FileKind::regular) x.files.push_back(st.id);
    if (!new_file.empty() && platform_stat(new_file, &st)) x.files.push_back(st.id);
    return x;
}

void walk_create(const char* dir, const char* rel_prefix) {
    DirHandle top = platform_open_dir(dir);
    if (!top) return;  // the top directory contributes nothing, without a message
    HashPipeline pipeline(manifest_threads(), write_entry);
    Walk w{&pipeline, {platform_dir_id(*top)}};
    walk_dir(w, top, dir, rel_prefix, read_listing(*top, kListingPiece));
    pipeline.finish();
}

void create_step(const std::string& dir, const std::string& path, Result& r) {
    g_result = &r;
    const bool replace = platform_write_mode(path) == WriteMode::replace;
    int err = replace ? create_replacing(dir, path) : create_direct(dir, path);
    g_result = nullptr;
    if (err == ECANCELED && manifest_stop_requested()) {
        r.errors.push_back(fmt(replace ? "treeseal: create cancelled; %s left as it was"
                                       : "treeseal: create cancelled; %s is incomplete",
                               path.c_str()));
        r.rc = 1;
        return;
    }
    if (err) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(err)));
        r.rc = 1;
        return;
    }
    r.text += fmt("wrote %s (%ld files)\n", path.c_str(), g_walk.count);
}
