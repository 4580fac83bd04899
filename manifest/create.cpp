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
#include "manifest/line_writer.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/manifest_notes.h"
#include "manifest/platform.h"
#include "manifest/run_environment.h"
#include "manifest/run_stop.h"
#include "manifest/stamp_check.h"
#include "manifest/update_book.h"

WalkState g_walk;
Result* g_result = nullptr;

namespace {

int g_threads = 0;

// A directory on the current path, with its handle while one is open.
struct Ancestor {
    FileId id;
    std::weak_ptr<PlatformDir> dir;
    size_t rel_len;  // of its labels' prefix
};

struct Walk {
    HashPipeline* pipeline;
    std::vector<Ancestor> ancestors;  // the top first, the current directory last
    int reading_ahead = 0;            // subdirectories handed to the workers to read
    std::string top;                  // the top folder as typed, to open folders again
    std::string top_rel;              // the labels' prefix at the top
    StampCheck* check = nullptr;      // update's look at files beside the walk, when it has threads
};

// The folder at rel below the top opened again, name by name from the nearest
// ancestor still open, with two descriptors at a time; null and errno when it is
// gone or is another folder now.
DirHandle open_again(const Walk& w, const std::string& rel, const FileId& id) {
    DirHandle d;
    size_t from = w.top_rel.size();
    for (size_t k = w.ancestors.size(); k-- > 0 && !d;) {
        const Ancestor& a = w.ancestors[k];
        if (a.rel_len <= rel.size() && (d = a.dir.lock())) from = a.rel_len;
    }
    if (!d) d = platform_open_dir(w.top);
    std::string_view below = std::string_view(rel).substr(std::min(rel.size(), from));
    while (d && !below.empty()) {
        if (below[0] == '/') below.remove_prefix(1);
        size_t slash = below.find('/');
        std::string name(below.substr(0, slash));
        below.remove_prefix(slash == std::string_view::npos ? below.size() : slash);
        if (!name.empty()) d = platform_open_subdir(*d, name);
    }
    if (d && !(platform_dir_id(*d) == id)) {
        errno = ENOENT;  // another folder has its name now
        return nullptr;
    }
    return d;
}

// The folder at rel again, once its subdirectory `below` is walked: that one's
// parent when it is the same folder (not so where a link led down), else from
// the nearest ancestor still open.
DirHandle open_above(const Walk& w, const DirHandle& below, const std::string& rel, const FileId& id) {
    if (below) {
        DirHandle up = platform_open_parent(*below);
        if (up && platform_dir_id(*up) == id) return up;
    }
    return open_again(w, rel, id);
}

void add_error(std::string message) {
    if (g_result) g_result->errors.push_back(std::move(message));
}

// Something below the top that the manifest does not hold: named, and the run fails.
void add_failure(std::string message) {
    g_walk.failures++;
    if (g_result) g_result->errors.push_back(std::move(message));
}

void put_line(std::string_view line) {
    if (g_walk.write_errno) return;
    if (g_walk.writer) {
        if (!g_walk.writer->put(line)) g_walk.write_errno = g_walk.writer->error();
        return;
    }
    if (fwrite(line.data(), 1, line.size(), g_walk.out) != line.size()) g_walk.write_errno = errno ? errno : EIO;
}

// An entry with its stamp line before it when stamps are kept.
void put_entry(std::string_view hex, const std::string& label, const FileStamp* stamp) {
    if (g_walk.write_errno) return;
    if (!writes_comments(g_walk.form)) stamp = nullptr;
    if (g_walk.writer) {
        if (!g_walk.writer->put_entry(stamp, hex, label)) g_walk.write_errno = g_walk.writer->error();
        return;
    }
    static std::string line;
    line.clear();
    append_entry_line(&line, stamp, hex, label);
    put_line(line);
}

void report_line(const char* word, const std::string& label) {
    if (g_result) g_result->text.append(word).append(" ").append(label).append("\n");
}

// What update says of a file hashed or kept; false when its old line stays.
void book_entry(const HashJob& job) {
    UpdateBook& b = *g_walk.update;
    if (job.kept) {
        b.unchanged++;
        return;
    }
    if (job.known_hex.empty()) {
        b.added++;
        report_line("ADDED", job.label);
        return;
    }
    b.reread++;
    if (job.known_hex == std::string_view(job.hex, job.digest->hex_len)) {
        b.unchanged++;
    } else {
        b.updated++;
        report_line("UPDATED", job.label);
    }
}

// A job's full name, for a message: the walk leaves it out where no progress line shows it.
std::string full_name(const HashJob& job) {
    if (!job.path.empty()) return job.path;
    std::string_view below = job.label;
    below.remove_prefix(std::min(below.size(), g_walk.top_rel_len ? g_walk.top_rel_len + 1 : 0));
    return std::string(g_walk.top).append("/").append(below);
}

void write_entry(const HashJob& job) {
    if (job.kept_files) {
        put_line(job.kept_part);
        g_walk.update->unchanged += job.kept_files;
        if (!g_walk.write_errno) g_walk.count += job.kept_files;
        return;
    }
    if (job.rc == kHashSkipped || job.rc == kHashStopped) return;
    bool failed = job.rc != 0;
    if (job.rc == kHashChanged) {
        add_failure(fmt("treeseal: %s changed while it was read", full_name(job).c_str()));
    } else if (failed) {
        add_failure(cannot_read_message(full_name(job), job.err));
    }
    if (failed) {
        // update keeps a listed file's old line when it cannot be read now: its
        // digest is all there is of it.
        if (!g_walk.update || job.known_hex.empty()) return;
        FileStamp recorded;
        put_entry(job.known_hex, job.label, parse_stamp_note(job.known_stamp, &recorded) ? &recorded : nullptr);
        g_walk.update->unchanged++;
    } else {
        if (g_walk.update) book_entry(job);
        put_entry(std::string_view(job.hex, job.digest->hex_len), job.label, g_walk.stamps ? &job.stamp : nullptr);
    }
    if (!g_walk.write_errno) g_walk.count++;
}

bool on_path(const std::vector<Ancestor>& ancestors, const FileId& id) {
    for (const Ancestor& a : ancestors)
        if (a.id == id) return true;
    return false;
}

std::string rel_of(const std::string& rel_prefix, const std::string& name) {
    return rel_prefix.empty() ? name : rel_prefix + "/" + name;
}

// A link, left out with -P; named with --verbose.
bool left_out_link(const ListedName& n, const std::string& full_dir) {
    if (!n.link || g_walk.filter.follows_links()) return false;
    if (g_walk.filter.verbose()) add_error(link_left_out_message(full_dir + "/" + n.name));
    return true;
}

// Something on another file system, left out with -x; named with --verbose.
bool left_out_volume(const FileStatus& st, const std::string& full) {
    if (!g_walk.filter.off_the_tree(st.id)) return false;
    if (g_walk.filter.verbose()) add_error(other_fs_left_out_message(full));
    return true;
}

// A regular file's job as the walk gives it, with what -x and update add.
// in_order: the walk's own turn for the file, not a look before it.
void fill_job(HashJob* job, bool in_order = true) {
    const WalkFilter& f = g_walk.filter;
    if (f.one_file_system()) {
        job->one_volume = true;
        job->volume = f.top_volume();
    }
    if (!g_walk.update) return;
    UpdateBook& b = *g_walk.update;
    long i = b.find(job->label, in_order);
    if (i < 0) return;
    b.seen[size_t(i)] = 1;
    const ManifestEntry& e = b.old->entries[size_t(i)];
    job->known_hex = e.hash;
    job->known_stamp = e.stamp_note;
}

// A directory that cannot be listed, reported in walk order with the file lines around it.
void report_unreadable(Walk& w, std::string full, int err) {
    HashJob job{.path = std::move(full), .hash = false, .rc = kHashUnreadable, .err = err};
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
// A folder the walk leaves out is never opened, here or ahead.
bool folder_left_out(const ListedName& n, const FileId& dir_id, const std::string& rel_prefix) {
    const WalkFilter& f = g_walk.filter;
    return (n.link && !f.follows_links()) || f.off_the_tree(n.st.id) ||
           f.leaves_out(dir_id, n.name, rel_of(rel_prefix, n.name), true);
}

void read_ahead(Walk& w, const DirHandle& dir, const FileId& dir_id, const std::string& rel_prefix, const Listing& l,
                size_t* scanned, std::deque<Ahead>* ahead) {
    if (!w.pipeline->threaded()) return;
    // Each folder read ahead holds a descriptor: fewer under a low limit.
    const int most = std::min(kMaxReadAhead, manifest_max_open_dirs() / 4);
    for (; *scanned < l.names.size() && w.reading_ahead < most; ++*scanned) {
        const ListedName& n = l.names[*scanned];
        if (n.got != DirRead::entry || !n.examined || n.st.kind != FileKind::directory || !n.st.id.valid) continue;
        if (folder_left_out(n, dir_id, rel_prefix)) continue;
        StartLook look;
        if (w.check)
            look = [check = w.check, rel = rel_of(rel_prefix, n.name)](const DirHandle& sub, const Listing& first) {
                return check->start(sub, platform_dir_id(*sub), rel, first);
            };
        auto read = std::make_shared<ReadAhead>(dir, n.name, kListingPiece, !g_walk.filter.follows_links(),
                                                std::move(look));
        // update's look has threads of its own, which read ahead too.
        if (w.check) {
            w.check->aside([read] { read->run(); });
        } else {
            w.pipeline->aside([read] { read->run(); });
        }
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

void hash_large_ahead(Walk& w, const DirHandle& dir, const FileId& dir_id, const std::string& full_dir,
                      const std::string& rel_prefix, Listing* l) {
    if (!w.pipeline->threaded()) return;
    const WalkFilter& f = g_walk.filter;
    bool after_dir = false;
    int queued = 0, queries = 0;
    for (ListedName& n : l->names) {
        if (queued == kMaxHashAhead) break;
        if (n.got != DirRead::entry) continue;
        if (n.examined && n.st.kind == FileKind::directory) {
            after_dir = true;
            continue;
        }
        if (!after_dir) continue;
        FileStatus st = n.st;
        std::string rel = rel_of(rel_prefix, n.name);
        if (n.regular_hint) {
            if (queries++ == kMaxSizeQueries || f.leaves_out(dir_id, n.name, rel, false)) continue;
            if (!platform_stat_at(*dir, n.name, &st)) continue;
        } else if (!n.examined || (n.link && !f.follows_links()) || f.off_the_tree(st.id) ||
                   f.leaves_out(dir_id, n.name, rel, st.kind == FileKind::directory) || f.is_self(st.id)) {
            continue;
        }
        if (st.kind != FileKind::regular || st.size < kHashAheadMin) continue;
        // The job as the walk will give it in its turn.
        HashJob job{.path = full_dir + "/" + n.name, .label = std::move(rel), .dir = dir, .name = n.name};
        job.digest = &w.pipeline->digest();
        if (n.regular_hint) {
            job.skip_ids = f.self_ids();
        } else {
            job.size = st.size;
        }
        // With update's recorded stamp and digest, so an unchanged large file stays unread.
        fill_job(&job, false);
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
                      Listing* first, std::shared_ptr<PieceCheck>* check) {
    if (!ahead->empty() && ahead->front().index == index) {
        std::shared_ptr<ReadAhead> read = std::move(ahead->front().read);
        ahead->pop_front();
        w.reading_ahead--;
        DirHandle sub;
        if (read->take(&sub, first, check) && platform_dir_id(*sub) == n.st.id) return sub;
        if (*check) (*check)->stop();
        check->reset();
        *first = Listing{};
    }
    if (platform_open_dir_count() >= manifest_max_open_dirs()) w.pipeline->drain();
    return platform_open_subdir(*dir, n.name);
}

// update's files kept as the look beside the walk found them, not yet passed on:
// names [first, end) of the piece, all in one chunk of the look.
struct KeptRun {
    std::shared_ptr<PieceCheck> check;
    size_t first = 0, end = 0;
};

std::shared_ptr<PieceCheck> start_check(Walk& w, const DirHandle& dir, const FileId& dir_id,
                                        const std::string& rel_prefix, const Listing& l) {
    if (!w.check || l.names.empty()) return nullptr;
    return w.check->start(dir, dir_id, rel_prefix, l);
}

// The run goes through the pipeline as one job, so its lines come in their turn.
void pass_kept(Walk& w, KeptRun* run) {
    if (run->first == run->end) return;
    HashJob job{.hash = false};
    job.kept_text = run->check->chunk_lines(run->first);
    job.kept_part = run->check->lines(run->first, run->end);
    job.kept_files = long(run->end - run->first);
    w.pipeline->pass(std::move(job));
    run->first = run->end;
}

// Only consecutive names of one chunk make a run.
void keep_in_run(Walk& w, KeptRun* run, size_t i) {
    if (run->first != run->end && (run->end != i || run->check->chunk_of(run->first) != run->check->chunk_of(i)))
        pass_kept(w, run);
    if (run->first == run->end) run->first = i;
    run->end = i + 1;
    g_walk.update->seen[run->check->entry(i)] = 1;
}

void stop_check(KeptRun* run) {
    if (run->check) run->check->stop();
    run->check.reset();
    run->first = run->end = 0;
}

// Returns dir, open again when it was let go meanwhile (null when that failed).
DirHandle walk_dir(Walk& w, DirHandle dir, const std::string& full_dir, const std::string& rel_prefix,
                   Listing l, std::shared_ptr<PieceCheck> check = nullptr) {
    FileId dir_id = platform_dir_id(*dir);
    std::deque<Ahead> ahead;
    size_t scanned = 0;
    hash_large_ahead(w, dir, dir_id, full_dir, rel_prefix, &l);
    KeptRun kept;
    kept.check = check ? std::move(check) : start_check(w, dir, dir_id, rel_prefix, l);
    for (size_t i = 0;; i++) {
        if (i == l.names.size()) {
            if (!l.more) break;
            give_up(w, &ahead, SIZE_MAX);
            pass_kept(w, &kept);
            stop_check(&kept);
            l = read_listing(*dir, kListingPiece, !g_walk.filter.follows_links());
            i = 0;
            scanned = 0;
            if (l.names.empty()) break;
            hash_large_ahead(w, dir, dir_id, full_dir, rel_prefix, &l);
            kept.check = start_check(w, dir, dir_id, rel_prefix, l);
        }
        give_up(w, &ahead, i);
        read_ahead(w, dir, dir_id, rel_prefix, l, &scanned, &ahead);
        ListedName& n = l.names[i];
        // A large file hashed ahead goes as the walk gives it.
        if (kept.check && n.got == DirRead::entry && !n.ahead && kept.check->kept(i)) {
            if (g_walk.write_errno || manifest_stop_requested()) break;
            keep_in_run(w, &kept, i);
            continue;
        }
        pass_kept(w, &kept);
        if (n.got == DirRead::error) {
            report_unreadable(w, full_dir, n.err);
            break;
        }
        if (g_walk.write_errno || manifest_stop_requested()) break;
        if (n.got == DirRead::bad_name) {
            // No manifest line can hold it, and leaving it out unsaid would hide it.
            report_unreadable(w, full_dir + "/" + n.name, EILSEQ);
            continue;
        }
        std::string rel = rel_of(rel_prefix, n.name);
        const WalkFilter& f = g_walk.filter;
        if (n.regular_hint) {
            // The directory says regular and no link: the status query is left to the
            // worker's open, which also checks the file's identity.
            if (f.leaves_out(dir_id, n.name, rel, false)) continue;
            // The full name is made only for a progress line; a message makes it from the label.
            std::string full = w.pipeline->progress_line() ? full_dir + "/" + n.name : std::string();
            HashJob job{.path = std::move(full), .label = std::move(rel), .dir = dir, .name = n.name, .skip_ids = f.self_ids(), .ahead = std::move(n.ahead)};
            fill_job(&job);
            w.pipeline->submit(std::move(job));
            continue;
        }
        std::string full = full_dir + "/" + n.name;
        if (left_out_link(n, full_dir)) continue;
        if (!n.examined) continue;
        const FileStatus& st = n.st;
        if (st.kind != FileKind::directory && st.kind != FileKind::regular) continue;
        if (f.leaves_out(dir_id, n.name, rel, st.kind == FileKind::directory) || left_out_volume(st, full)) continue;
        if (st.kind == FileKind::directory) {
            if (on_path(w.ancestors, st.id)) continue;  // a link back up: walking it never ends
            Listing first;
            std::shared_ptr<PieceCheck> first_check;
            DirHandle sub = open_subdir(w, dir, n, i, &ahead, &first, &first_check);
            if (!sub && (errno == EMFILE || errno == ENFILE)) {
                // Out of descriptors: what the queue and the readers ahead hold comes back.
                give_up(w, &ahead, SIZE_MAX);
                w.pipeline->drain();
                sub = platform_open_subdir(*dir, n.name);
            }
            if (!sub) {
                report_unreadable(w, std::move(full), errno);
                continue;
            }
            if (first.names.empty() && !first.more)
                first = read_listing(*sub, kListingPiece, !f.follows_links());
            // Deeper than the descriptors allow one folder each: a folder whose names are
            // all read is let go while its subtree is walked, and opened again after.
            bool let_go = !l.more && w.ancestors.size() >= size_t(manifest_max_kept_folders());
            if (let_go) {
                give_up(w, &ahead, SIZE_MAX);
                stop_check(&kept);
                dir.reset();
            }
            w.ancestors.push_back({st.id, sub, rel.size()});
            DirHandle below = walk_dir(w, std::move(sub), full, rel, std::move(first), std::move(first_check));
            w.ancestors.pop_back();
            if (let_go && !(dir = open_above(w, below, rel_prefix, dir_id))) {
                report_unreadable(w, full_dir, errno);
                break;
            }
        } else if (st.kind == FileKind::regular) {
            if (f.is_self(st.id)) continue;
            // Reported in walk order with the read errors, through the pipeline.
            HashJob job{.path = std::move(full), .label = std::move(rel), .size = st.size, .dir = dir, .name = n.name, .ahead = std::move(n.ahead)};
            fill_job(&job);
            w.pipeline->submit(std::move(job));
        }
    }
    give_up(w, &ahead, SIZE_MAX);
    pass_kept(w, &kept);
    stop_check(&kept);
    return dir;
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
int write_manifest(FILE* out, const std::string& dir, WalkExclusion exclude, const ManifestPlan& plan) {
    // Lines go out in 64 KiB writes, not stdio's 4 KiB: the walk's thread makes them.
    // One create step runs at a time and closes the file before the next begins.
    static char buffer[1 << 16];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    g_walk = WalkState{out, 0, WalkFilter(plan.rules, std::move(exclude)), 0, plan.stamps, plan.update, 0, plan.form};
    LineWriter writer(out);
    g_walk.writer = &writer;
    put_line(manifest_header(plan.form, dir));
    // The patterns go with the manifest, so verify and update apply them unasked.
    std::string note;
    for (const std::string& p : plan.rules.excludes)
        if (writes_comments(plan.form) && format_exclude_note(p, &note)) put_line(note);
    if (!g_walk.write_errno) walk_create(dir.c_str(), "");
    int err = writer.finish();
    g_walk.writer = nullptr;
    if (err && !g_walk.write_errno) g_walk.write_errno = err;
    // A stopped walk is an unfinished manifest: never put in place of the old one.
    if (!g_walk.write_errno && manifest_stop_requested()) g_walk.write_errno = ECANCELED;
    g_walk.filter = WalkFilter{};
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

// "-": the manifest is standard output itself.
int create_to_stdout(const std::string& dir, const ManifestPlan& plan) {
    WalkExclusion x;
    FileId id;
    // Redirected into a file of the tree, that file is the manifest being written.
    if (platform_stream_file(stdout, &id)) x.files.push_back(id);
    return write_manifest(stdout, dir, std::move(x), plan);
}

// A device or a pipe (or an error to report as opening gives it): written as it is.
int create_direct(const std::string& dir, const std::string& path, const ManifestPlan& plan, bool* to_stdout) {
    FILE* out = platform_open_direct(path);
    if (!out) return errno;
    *to_stdout = platform_same_stream(out, stdout);
    int err = write_manifest(out, dir, manifest_exclusion(path, ""), plan);
    if (fclose(out) != 0 && !err) err = errno ? errno : EIO;
    return err;
}

// A new file beside the destination, renamed over it only once all of it is on the
// disk: an interrupted or failed run leaves the old manifest as it was.
int create_replacing(const std::string& dir, const std::string& path, const ManifestPlan& plan, bool* to_stdout) {
    if (!platform_may_write(path)) return errno;
    std::string new_path;
    // An interrupt between the file's making and its registration would leave it.
    platform_hold_interrupts(true);
    FILE* out = create_beside(path, new_file_prefix(path), &new_path);
    int err = errno;
    if (out) platform_remove_on_interrupt(new_path);
    platform_hold_interrupts(false);
    if (!out) {
        FileStatus st;
        // A user's manifest in a folder not theirs: nothing can be made beside it,
        // but the file itself may be written (platform_may_write said so).
        if ((err == EACCES || err == EPERM) && platform_lstat(path, &st) && st.kind == FileKind::regular) {
            if (g_result)
                g_result->errors.push_back(fmt("treeseal: warning: cannot make a new file beside %s (%s); "
                                               "rewriting it in place, not atomically",
                                               path.c_str(), strerror(err)));
            return create_direct(dir, path, plan, to_stdout);
        }
        return err;
    }
    err = write_manifest(out, dir, manifest_exclusion(path, new_path), plan);
    if (!err && !platform_sync_file(out)) err = errno ? errno : EIO;
    if (fclose(out) != 0 && !err) err = errno ? errno : EIO;
    if (!err && !platform_replace_file(new_path, path)) err = errno ? errno : EIO;
    if (err) platform_remove_file(new_path);
    platform_remove_on_interrupt("");
    return err;
}

}  // namespace

void manifest_set_threads(int n) { g_threads = n; }

void manifest_remove_unfinished() { platform_remove_unfinished(); }

int manifest_max_kept_folders() {
    static const int most = std::max(2, platform_descriptor_limit() / 4);
    return most;
}

int manifest_max_open_dirs() {
    static const int most = std::max(2, std::min(256, platform_descriptor_limit() / 4));
    return most;
}

int manifest_threads() {
    if (g_threads > 0) return g_threads;
    // The walk keeps a thread busy too: hashing threads past the other processors
    // would only take turns with it (and with each other), so they are not started.
    int cpus = platform_cpu_count();
    int most = cpus <= 1 ? 1 : std::max(2, cpus - 1);
    int n = 0;
    const char* v = getenv("TREESEAL_THREADS");
    n = v && parse_thread_count(v, &n) ? std::min(n, most) : std::min(most, 16);
    // Each hashing thread holds a file open beside the folders the walk and the
    // queue hold: under a low descriptor limit, fewer threads, down to one.
    // Below a few hundred descriptors the folders take them all: the calling thread alone.
    int limit = platform_descriptor_limit();
    int room = limit < 512 ? 1 : (limit - 2 * manifest_max_open_dirs() - 8) / 2;
    return std::max(1, std::min(n, room));
}

// Only the file being written is left out by identity: the new file, or the
// destination itself when it is written as it is. The old manifest's other names
// (a hard link planted in the tree) are files of the tree like any other.
WalkExclusion manifest_exclusion(const std::string& path, const std::string& new_file) {
    WalkExclusion x;
    FileStatus st;
    if (platform_stat(platform_beside(path, "."), &st)) x.dir = st.id;
    x.name = platform_last_name(path);
    x.leftover_prefix = new_file_prefix(path);
    if (platform_stat(new_file.empty() ? path : new_file, &st) && st.kind == FileKind::regular)
        x.files.push_back(st.id);
    return x;
}

void walk_create(const char* dir, const char* rel_prefix) {
    DirHandle top = platform_open_dir(dir);
    if (!top) {
        add_failure(cannot_read_message(dir, errno));
        return;
    }
    HashPipeline pipeline(manifest_threads(), write_entry, *g_walk.form.digest);
    Walk w{&pipeline, {{platform_dir_id(*top), top, std::string(rel_prefix).size()}}, 0, dir, rel_prefix};
    g_walk.top = dir;
    g_walk.top_rel_len = w.top_rel.size();
    g_walk.filter.set_top(platform_dir_id(*top));
    // A progress line counts each file as a worker ends it: update then goes without the look.
    std::unique_ptr<StampCheck> check;
    if (g_walk.update && pipeline.threaded() && !pipeline.progress_line()) {
        const WalkFilter& f = g_walk.filter;
        StampLook look{&g_walk.update->old->entries, &g_walk.update->paths(), &f, &pipeline.digest(),
                       g_walk.stamps && writes_comments(g_walk.form), f.one_file_system(), f.top_volume()};
        check = std::make_unique<StampCheck>(manifest_threads(), look);
        w.check = check.get();
    }
    Listing first = read_listing(*top, kListingPiece, !g_walk.filter.follows_links());
    walk_dir(w, std::move(top), dir, rel_prefix, std::move(first));
    pipeline.finish();
}

int write_manifest_file(const std::string& dir, const std::string& path, const ManifestPlan& plan, Result& r,
                        bool* to_stdout) {
    bool ignored = false;
    if (!to_stdout) to_stdout = &ignored;
    g_result = &r;
    *to_stdout = path == "-";
    int err = *to_stdout                                        ? create_to_stdout(dir, plan)
              : platform_write_mode(path) == WriteMode::replace ? create_replacing(dir, path, plan, to_stdout)
                                                                : create_direct(dir, path, plan, to_stdout);
    g_result = nullptr;
    return err;
}

bool report_cancelled(int err, const char* step, const std::string& path, Result& r) {
    if (err != ECANCELED || !manifest_stop_requested()) return false;
    const bool replace = platform_write_mode(path) == WriteMode::replace;
    r.errors.push_back(fmt(replace ? "treeseal: %s cancelled; %s left as it was" : "treeseal: %s cancelled; %s is incomplete",
                           step, path.c_str()));
    r.rc = 1;
    return true;
}

void create_step(const std::string& dir, const std::string& path, Result& r, const CreateOptions& options) {
    // A tree that is not there (a disk not mounted) must not get an empty seal.
    if (!platform_open_dir(dir)) {
        r.errors.push_back(cannot_read_message(dir, errno));
        r.rc = 1;
        return;
    }
    bool to_stdout = false;
    int err = write_manifest_file(dir, path, ManifestPlan{options.rules, options.stamps, nullptr, options.form}, r, &to_stdout);
    if (report_cancelled(err, "create", path, r)) return;
    if (err) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(err)));
        r.rc = 1;
        return;
    }
    // Standard output then carries the manifest alone.
    std::string wrote = fmt("wrote %s (%ld files)", path.c_str(), g_walk.count);
    if (to_stdout) {
        r.errors.push_back(wrote);
    } else {
        r.text += wrote + "\n";
    }
    if (g_walk.failures) r.rc = 1;
}
