#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/fmt.h"
#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/manifest_notes.h"
#include "manifest/manifest_read.h"
#include "manifest/platform.h"
#include "manifest/run_stop.h"
#include "manifest/start_thread.h"

namespace {

bool g_terminal_report = false;

// "WORD name" and a newline; on a terminal the name cannot forge other lines.
// Appended whole: a path may hold a NUL, which "%s" would end at.
void report_line(std::string& text, const char* word, std::string_view name) {
    text.append(word).append(" ");
    if (g_terminal_report) {
        text.append(terminal_safe(name));
    } else {
        text.append(name);
    }
    text.append("\n");
}

// Digits in either case: sha256sum -c takes upper-case digests as equal.
bool same_digest(const ManifestEntry& e, const Digest& d, const char hex[kHexBufLen]) {
    if (e.hash.size() != d.hex_len) return false;
    // Our own manifests hold lower case: one compare of the bytes first.
    if (memcmp(e.hash.data(), hex, d.hex_len) == 0) return true;
    for (size_t i = 0; i < d.hex_len; i++) {
        char c = e.hash[i];
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        if (c != hex[i]) return false;
    }
    return true;
}

// Opens the folders of listed paths one name at a time below the top, so no path
// limit applies. It keeps the last chain, as neighbours in a manifest share theirs:
// every folder down to the walk's share of descriptors, and below that only the
// deepest one, from which the next path's folder is reached by going up (each
// step checked against the folder it should be) and down again.
class TreeOpener {
public:
    explicit TreeOpener(DirHandle top) : top_(std::move(top)) {}

    // The open folder that holds the last of names; null and errno when one cannot be opened.
    DirHandle parent_of(const std::vector<std::string>& names) {
        if (!top_) {
            errno = 0;  // said once, for the top
            return nullptr;
        }
        const size_t want = names.size() - 1, most = size_t(manifest_max_kept_folders());
        const size_t kept = std::min(want, most);
        size_t keep = 0;
        while (keep < kept && keep < names_.size() && names_[keep] == names[keep]) keep++;
        if (keep < names_.size()) {
            names_.resize(keep);
            dirs_.resize(keep);
            drop_deep();
        }
        for (size_t i = keep; i < kept; i++) {
            DirHandle d = platform_open_subdir(i == 0 ? *top_ : *dirs_[i - 1], names[i]);
            if (!d) return nullptr;
            names_.push_back(names[i]);
            dirs_.push_back(std::move(d));
        }
        if (want <= most) return want == 0 ? top_ : dirs_[want - 1];
        return deep_parent(names, most, want);
    }

    // The same holding no chain: each folder is let go once the next is open, so a
    // tree deeper than the descriptors left is walked down with two at a time.
    DirHandle parent_of_lean(const std::vector<std::string>& names) {
        names_.clear();
        dirs_.clear();
        drop_deep();
        if (!top_) {
            errno = 0;
            return nullptr;
        }
        DirHandle d = top_;
        for (size_t i = 0; i + 1 < names.size() && d; i++) d = platform_open_subdir(*d, names[i]);
        return d;
    }

private:
    // Below the kept chain's last folder (level `from`): names[from, want).
    DirHandle deep_parent(const std::vector<std::string>& names, size_t from, size_t want) {
        size_t same = 0;
        while (same < deep_names_.size() && from + same < want && deep_names_[same] == names[from + same]) same++;
        // Up from the deepest folder when that is shorter than down from the chain.
        if (same == 0 || deep_names_.size() - same > same) drop_deep();
        while (deep_ && deep_names_.size() > same) {
            DirHandle up = platform_open_parent(*deep_);
            deep_names_.pop_back();
            deep_ids_.pop_back();
            if (!up || !(platform_dir_id(*up) == deep_ids_.back())) {
                drop_deep();  // moved, or reached through a link: down from the chain
                break;
            }
            deep_ = std::move(up);
        }
        DirHandle d = deep_ ? deep_ : dirs_[from - 1];
        for (size_t i = from + deep_names_.size(); i < want; i++) {
            d = platform_open_subdir(*d, names[i]);
            if (!d) {
                int err = errno;
                drop_deep();
                errno = err;
                return nullptr;
            }
            deep_names_.push_back(names[i]);
            deep_ids_.push_back(platform_dir_id(*d));
        }
        deep_ = d;
        return d;
    }

    void drop_deep() {
        deep_.reset();
        deep_names_.clear();
        deep_ids_.clear();
    }

    DirHandle top_;
    std::vector<std::string> names_;
    std::vector<DirHandle> dirs_;
    DirHandle deep_;                       // the last folder below the kept chain
    std::vector<std::string> deep_names_;  // the names from the chain's end down to it
    std::vector<FileId> deep_ids_;         // and their folders' identities
};

// A directory's place in the scan, with the chain of directories above it.
struct DirChain {
    FileId id;
    std::shared_ptr<const DirChain> parent;
};

bool on_chain(const DirChain* c, const FileId& id) {
    for (; c; c = c->parent.get())
        if (c->id == id) return true;
    return false;
}

struct PendingDir {
    DirHandle parent;  // null for the top
    std::string name;  // in parent
    std::string path;  // as the scan forms it
    std::shared_ptr<const DirChain> chain;
};

// The parts of the tree --only names; all of it when none is given.
class OnlyScope {
public:
    explicit OnlyScope(const std::vector<std::string>& paths) : paths_(paths) {}
    bool all() const { return paths_.empty(); }
    bool covers(std::string_view rel) const {
        if (paths_.empty()) return true;
        for (const std::string& o : paths_)
            if (rel.substr(0, o.size()) == o && (rel.size() == o.size() || rel[o.size()] == '/')) return true;
        return false;
    }
    // A folder holds part of the scope, or lies inside it.
    bool enters(std::string_view rel) const {
        if (covers(rel)) return true;
        for (const std::string& o : paths_)
            if (o.size() > rel.size() && o.compare(0, rel.size(), rel) == 0 && o[rel.size()] == '/') return true;
        return false;
    }

private:
    const std::vector<std::string>& paths_;
};

// Returns how many names could not be named in a manifest at all.
long report_extra(const std::string& dir, const WalkFilter& filter, const OnlyScope& only, const ListedPaths& listed,
                  const std::atomic<ProgressLine*>& line, Result& r) {
    long unnamed = 0;
    std::vector<PendingDir> stack;
    PendingDir cur{nullptr, std::string(), dir, nullptr};
    std::string name;
    bool regular_hint, link = false;
    bool links = !filter.follows_links();
    for (;;) {
        if (manifest_stop_requested()) break;
        if (ProgressLine* shown = line.load(); shown && shown->wants_path()) shown->take_path(cur.path.c_str());
        DirHandle d = cur.parent ? platform_open_subdir(*cur.parent, cur.name) : platform_open_dir(dir);
        // Below the top, a folder that cannot be listed would hide its files without a word.
        if (!d && cur.parent) r.errors.push_back(cannot_read_message(cur.path, errno));
        if (d && !cur.parent) cur.chain = std::make_shared<const DirChain>(DirChain{platform_dir_id(*d), nullptr});
        FileId dir_id = d ? cur.chain->id : FileId{};
        for (DirRead got; d && (got = platform_read_dir(*d, &name, &regular_hint, links ? &link : nullptr)) != DirRead::end;) {
            if (manifest_stop_requested()) break;
            if (got == DirRead::error) {
                r.errors.push_back(cannot_read_message(cur.path, errno));
                break;
            }
            std::string full = cur.path + "/" + name;
            if (got == DirRead::bad_name) {
                r.errors.push_back(cannot_read_message(full, EILSEQ));
                unnamed++;
                continue;
            }
            std::string_view rel = std::string_view(full).substr(dir.size() + 1);
            // A listed regular file gives no line whatever its status: skip the query.
            if (regular_hint && listed.contains(rel)) continue;
            if (link && links) {
                if (filter.verbose()) r.errors.push_back(link_left_out_message(full));
                continue;
            }
            FileStatus st;
            if (!platform_stat_at(*d, name, &st)) continue;
            if (st.kind != FileKind::directory && st.kind != FileKind::regular) continue;
            bool folder = st.kind == FileKind::directory;
            if (filter.leaves_out(dir_id, name, rel, folder) || !(folder ? only.enters(rel) : only.covers(rel)))
                continue;
            if (filter.off_the_tree(st.id)) {
                if (filter.verbose()) r.errors.push_back(other_fs_left_out_message(full));
                continue;
            }
            if (folder) {
                if (on_chain(cur.chain.get(), st.id)) continue;  // a link back up
                stack.push_back({d, name, full, std::make_shared<const DirChain>(DirChain{st.id, cur.chain})});
            } else {
                if (filter.is_self(st.id)) continue;
                if (!listed.contains(rel)) report_line(r.text, "EXTRA", rel);
            }
        }
        if (stack.empty()) break;
        cur = std::move(stack.back());
        stack.pop_back();
    }
    return unnamed;
}

}  // namespace

void manifest_set_terminal_report(bool on) { g_terminal_report = on; }

void verify_step(const std::string& dir, const std::string& path, Result& r, const VerifyOptions& options) {
    std::unique_ptr<Manifest> manifest;
    if (!read_manifest(path, &manifest, r)) return;
    const std::vector<ManifestEntry>& entries = manifest->entries;
    const Digest& digest = manifest->digest    ? *manifest->digest
                           : options.digest    ? *options.digest
                                               : digest_for_file_name(path);
    // The patterns the manifest was made with, and those given now.
    WalkRules rules = options.rules;
    rules.excludes.insert(rules.excludes.begin(), manifest->excludes.begin(), manifest->excludes.end());
    WalkExclusion self;
    FileId stdin_id;
    if (path != "-") {
        self = manifest_exclusion(path, "");
    } else if (platform_stream_file(stdin, &stdin_id)) {
        self.files.push_back(stdin_id);  // a manifest of the tree fed in with "<"
    }
    WalkFilter filter(rules, self);
    if (DirHandle top = platform_open_dir(dir)) filter.set_top(platform_dir_id(*top));
    OnlyScope only(options.only);

    // With worker threads the scan for EXTRA files runs beside the hashing, into a
    // Result of its own that is appended after the hashing's lines, as in one thread.
    Result extra;
    long unnamed = 0;
    // The progress line stays up while the scan goes on, naming the folder it is in.
    std::atomic<ProgressLine*> shown{nullptr};
    std::unique_ptr<ProgressLine> line;
    auto scan_extra = [&] {
        // A hashed lookup: a listed file, changed or not, is never EXTRA.
        unnamed = report_extra(dir, filter, only, ListedPaths(entries), shown, extra);
    };
    std::thread scan;
    // Without a thread to spare, the scan runs after the hashing.
    if (manifest_threads() > 1) start_thread(&scan, scan_extra);

    // With --only, the entries inside its paths, in manifest order.
    std::vector<size_t> picked;
    if (!only.all())
        for (size_t i = 0; i < entries.size(); i++)
            if (only.covers(entries[i].path)) picked.push_back(i);
    size_t count = only.all() ? entries.size() : picked.size();
    auto entry_at = [&](size_t k) { return only.all() ? k : picked[k]; };

    long ok = 0, changed = 0, missing = 0, absent = 0, damaged = 0;
    bool top_failed = false;
    {
        size_t next = 0;  // results arrive in submission order, that is manifest order
        std::vector<bool> outside(count);
        HashPipeline pipeline(manifest_threads(), [&](const HashJob& job) {
            size_t k = next++;
            if (job.rc == kHashStopped) return;  // neither read nor counted
            const ManifestEntry& e = entries[entry_at(k)];
            if (outside[k]) {
                r.errors.push_back(fmt("treeseal: %s is outside the tree, not read", std::string(e.path).c_str()));
            } else if (job.rc == kHashChanged) {
                r.errors.push_back(fmt("treeseal: %s changed while it was read", job.path.c_str()));
            } else if (job.rc != 0 && job.err && job.err != ENOENT && job.err != ENOTDIR &&
                       job.err != ENAMETOOLONG) {
                // There but not readable: still MISSING, which scripts parse, and said why.
                r.errors.push_back(cannot_read_message(job.path, job.err));
            }
            if (job.rc == kHashChanged) {
                // Its digest could not be taken because it is being written: not gone.
                report_line(r.text, "CHANGED", e.path);
                changed++;
            } else if (job.rc != 0) {
                if (options.ignore_missing && job.absent) {
                    absent++;
                    return;
                }
                report_line(r.text, "MISSING", e.path);
                missing++;
            } else if (!same_digest(e, digest, job.hex)) {
                report_line(r.text, "CHANGED", e.path);
                changed++;
                // Nothing wrote to it, yet its bytes differ: the disk changed them.
                FileStamp recorded;
                if (e.stamp(&recorded) && same_recorded_stamp(recorded, job.stamp)) {
                    r.errors.push_back("treeseal: " + std::string(e.path) +
                                       ": content changed, but not its size or times: damaged on the disk?");
                    damaged++;
                }
            } else {
                ok++;
            }
        }, digest);
        DirHandle top = platform_open_dir(dir);
        if (!top) {
            r.errors.push_back(cannot_read_message(dir, errno));
            top_failed = true;
        }
        TreeOpener opener(std::move(top));
        std::vector<std::string> names;
        for (size_t k = 0; k < count; k++) {
            if (manifest_stop_requested()) break;
            const ManifestEntry& e = entries[entry_at(k)];
            if (platform_open_dir_count() >= manifest_max_open_dirs()) pipeline.drain();
            HashJob job;
            job.path.reserve(dir.size() + 1 + e.path.size());
            job.path.append(dir).append("/").append(e.path);
            // A path that leaves the tree is never opened: it would check a file
            // the tree does not hold. A NUL cannot be part of any file's name.
            outside[k] = !platform_split_inside(e.path, &names);
            errno = 0;
            if (!outside[k] && e.path.find('\0') == std::string::npos) {
                job.dir = opener.parent_of(names);
                if (!job.dir && (errno == EMFILE || errno == ENFILE)) {
                    // Out of descriptors: the queued jobs give theirs back, and the
                    // chain is walked down again without keeping it.
                    pipeline.drain();
                    errno = 0;
                    job.dir = opener.parent_of_lean(names);
                }
            }
            if (job.dir) {
                job.name = names.back();
            } else {
                job.hash = false;
                job.rc = kHashUnreadable;
                job.absent = !outside[k] && errno == ENOENT;
                job.err = errno;
            }
            pipeline.submit(std::move(job));
        }
        line = pipeline.finish_keeping_line();
    }

    shown.store(line.get());
    if (scan.joinable()) {
        scan.join();
    } else {
        scan_extra();
    }
    shown.store(nullptr);
    line.reset();  // erased before anything is printed
    r.text += extra.text;
    r.errors.insert(r.errors.end(), extra.errors.begin(), extra.errors.end());

    if (manifest_stop_requested()) {
        r.text += fmt("verify cancelled after %ld of %ld files: %ld OK, %ld CHANGED, %ld MISSING\n", ok + changed + missing,
                      long(count), ok, changed, missing);
        r.rc = 1;
        return;
    }
    r.text += fmt("verify: %ld OK, %ld CHANGED, %ld MISSING (see EXTRA lines above)\n", ok, changed, missing);
    if (damaged > 0)
        r.text += fmt("verify: %ld CHANGED with the size and times recorded: damaged on the disk?\n", damaged);
    if (options.ignore_missing) r.text += fmt("verify: %ld listed files absent, not checked\n", absent);
    r.rc = changed > 0 || missing > 0 || unnamed > 0 || top_failed ? 1 : 0;
}
