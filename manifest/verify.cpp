#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/fmt.h"
#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/platform.h"
#include "manifest/run_stop.h"

namespace {

// An entry line, as views into the manifest's text, which the reader keeps whole.
struct ManifestEntry {
    std::string_view hash;  // as written, up to 64 characters, not validated
    std::string_view path;
};

struct Manifest {
    explicit Manifest(FILE* f) : lines(f, 4 << 20, true) {}
    ManifestLines lines;
    std::vector<ManifestEntry> entries;
};

bool read_entries(const std::string& path, std::unique_ptr<Manifest>* out, Result& r) {
    // Untranslated on both builds: the line reader knows both endings itself.
    FILE* f = platform_fopen(path, "rb");
    if (!f) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(errno)));
        r.rc = 1;
        return false;
    }
    auto m = std::make_unique<Manifest>(f);
    // Room for as many lines of our own form as the file can hold (64 digits, two
    // blanks, a name and LF take at least 68 bytes), so the list is not copied as it
    // grows; pages not used are not touched.
    FileStatus st;
    if (platform_stat(path, &st) && st.kind == FileKind::regular)
        m->entries.reserve(size_t(std::min<uint64_t>(st.size / 68 + 1, uint64_t(1) << 24)));
    std::string_view line;
    ManifestEntry e;
    while (read_manifest_line(m->lines, &line))
        if (parse_manifest_line(line, &e.hash, &e.path)) m->entries.push_back(e);
    // A manifest read only in part would turn its lost lines into EXTRA files.
    bool failed = ferror(f) != 0;
    int err = errno;
    fclose(f);
    m->lines.f = nullptr;
    if (failed) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(err ? err : EIO)));
        r.rc = 1;
        return false;
    }
    *out = std::move(m);
    return true;
}

// The manifest's paths, for the EXTRA scan's lookups: open addressing over the
// entries' indexes, with part of each hash beside them, so a lookup of a name
// not listed touches one line of the table, and one of a listed name one entry more.
class ListedPaths {
public:
    explicit ListedPaths(const std::vector<ManifestEntry>& entries) : entries_(entries) {
        size_t size = 16;
        while (size < entries.size() * 2) size *= 2;
        slots_.resize(size);
        for (size_t i = 0; i < entries.size(); i++) {
            uint64_t h = std::hash<std::string_view>{}(entries[i].path);
            size_t at = size_t(h) & (size - 1);
            while (slots_[at].entry) at = (at + 1) & (size - 1);
            slots_[at] = Slot{uint32_t(h >> 32), uint32_t(i + 1)};
        }
    }

    bool contains(std::string_view path) const {
        uint64_t h = std::hash<std::string_view>{}(path);
        size_t mask = slots_.size() - 1;
        for (size_t at = size_t(h) & mask; slots_[at].entry; at = (at + 1) & mask)
            if (slots_[at].tag == uint32_t(h >> 32) && entries_[slots_[at].entry - 1].path == path) return true;
        return false;
    }

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t entry = 0;  // index + 1; 0 for a free slot
    };
    const std::vector<ManifestEntry>& entries_;
    std::vector<Slot> slots_;
};

bool same_digest(const ManifestEntry& e, const char hex[65]) { return e.hash == std::string_view(hex, 64); }

// Opens the folders of listed paths one name at a time below the top, so no path
// limit applies; it keeps the last chain, as neighbours in a manifest share theirs.
class TreeOpener {
public:
    explicit TreeOpener(DirHandle top) : top_(std::move(top)) {}

    // The open folder that holds the last of names; null when one cannot be opened.
    DirHandle parent_of(const std::vector<std::string>& names) {
        if (!top_) return nullptr;
        size_t want = names.size() - 1, keep = 0;
        while (keep < want && keep < names_.size() && names_[keep] == names[keep]) keep++;
        names_.resize(keep);
        dirs_.resize(keep);
        for (size_t i = keep; i < want; i++) {
            DirHandle d = platform_open_subdir(i == 0 ? *top_ : *dirs_[i - 1], names[i]);
            if (!d) return nullptr;
            names_.push_back(names[i]);
            dirs_.push_back(std::move(d));
        }
        return want == 0 ? top_ : dirs_[want - 1];
    }

private:
    DirHandle top_;
    std::vector<std::string> names_;
    std::vector<DirHandle> dirs_;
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

// Returns how many names could not be named in a manifest at all.
long report_extra(const std::string& dir, const std::string& manifest_path, const ListedPaths& listed,
                  const std::atomic<ProgressLine*>& line, Result& r) {
    long unnamed = 0;
    std::vector<PendingDir> stack;
    PendingDir cur{nullptr, std::string(), dir, nullptr};
    std::string name;
    bool regular_hint;
    for (;;) {
        if (manifest_stop_requested()) break;
        if (ProgressLine* shown = line.load(); shown && shown->wants_path()) shown->take_path(cur.path.c_str());
        DirHandle d = cur.parent ? platform_open_subdir(*cur.parent, cur.name) : platform_open_dir(dir);
        // Below the top, a folder that cannot be listed would hide its files without a word.
        if (!d && cur.parent) r.errors.push_back(fmt("treeseal: cannot read %s", cur.path.c_str()));
        if (d && !cur.parent) cur.chain = std::make_shared<const DirChain>(DirChain{platform_dir_id(*d), nullptr});
        for (DirRead got; d && (got = platform_read_dir(*d, &name, &regular_hint)) != DirRead::end;) {
            if (manifest_stop_requested()) break;
            if (got == DirRead::error) {
                r.errors.push_back(fmt("treeseal: cannot read %s", cur.path.c_str()));
                break;
            }
            std::string full = cur.path + "/" + name;
            if (got == DirRead::bad_name) {
                r.errors.push_back(fmt("treeseal: cannot read %s", full.c_str()));
                unnamed++;
                continue;
            }
            // A listed regular file gives no line whatever its status: skip the query.
            if (regular_hint && listed.contains(std::string_view(full).substr(dir.size() + 1))) continue;
            FileStatus st;
            if (!platform_stat_at(*d, name, &st)) continue;
            if (st.kind == FileKind::directory) {
                if (on_chain(cur.chain.get(), st.id)) continue;  // a link back up
                stack.push_back({d, name, full, std::make_shared<const DirChain>(DirChain{st.id, cur.chain})});
            } else if (st.kind == FileKind::regular) {
                if (full == manifest_path) continue;
                if (!name_fits_line(name.c_str())) {
                    r.errors.push_back(unlistable_name_message(full));
                    continue;
                }
                std::string rel = full.substr(dir.size() + 1);
                if (!listed.contains(rel)) r.text += fmt("EXTRA %s\n", rel.c_str());
            }
        }
        if (stack.empty()) break;
        cur = std::move(stack.back());
        stack.pop_back();
    }
    return unnamed;
}

}  // namespace

void verify_step(const std::string& dir, const std::string& path, Result& r) {
    std::unique_ptr<Manifest> manifest;
    if (!read_entries(path, &manifest, r)) return;
    const std::vector<ManifestEntry>& entries = manifest->entries;

    // With worker threads the scan for EXTRA files runs beside the hashing, into a
    // Result of its own that is appended after the hashing's lines, as in one thread.
    Result extra;
    long unnamed = 0;
    // The progress line stays up while the scan goes on, naming the folder it is in.
    std::atomic<ProgressLine*> shown{nullptr};
    std::unique_ptr<ProgressLine> line;
    auto scan_extra = [&] {
        // A hashed lookup: a listed file, changed or not, is never EXTRA.
        unnamed = report_extra(dir, path, ListedPaths(entries), shown, extra);
    };
    std::thread scan;
    if (manifest_threads() > 1) scan = std::thread(scan_extra);

    long ok = 0, changed = 0, missing = 0;
    {
        size_t next = 0;  // results arrive in submission order, that is manifest order
        std::vector<bool> outside(entries.size());
        HashPipeline pipeline(manifest_threads(), [&](const HashJob& job) {
            size_t i = next++;
            if (job.rc == kHashStopped) return;  // neither read nor counted
            const ManifestEntry& e = entries[i];
            if (outside[i]) {
                r.errors.push_back(fmt("treeseal: %s is outside the tree, not read", std::string(e.path).c_str()));
            } else if (job.rc == kHashChanged) {
                r.errors.push_back(fmt("treeseal: %s changed while it was read", job.path.c_str()));
            }
            // Appended whole: a path may hold a NUL, which "%s" would end at.
            if (job.rc != 0) {
                r.text.append("MISSING ").append(e.path).append("\n");
                missing++;
            } else if (!same_digest(e, job.hex)) {
                r.text.append("CHANGED ").append(e.path).append("\n");
                changed++;
            } else {
                ok++;
            }
        });
        TreeOpener opener(platform_open_dir(dir));
        std::vector<std::string> names;
        for (size_t i = 0; i < entries.size(); i++) {
            if (manifest_stop_requested()) break;
            const ManifestEntry& e = entries[i];
            if (platform_open_dir_count() >= kMaxOpenDirs) pipeline.drain();
            HashJob job;
            job.path.reserve(dir.size() + 1 + e.path.size());
            job.path.append(dir).append("/").append(e.path);
            // A path that leaves the tree is never opened: it would check a file
            // the tree does not hold. A NUL cannot be part of any file's name.
            outside[i] = !platform_split_inside(e.path, &names);
            if (!outside[i] && e.path.find('\0') == std::string::npos) job.dir = opener.parent_of(names);
            if (job.dir) {
                job.name = names.back();
            } else {
                job.hash = false;
                job.rc = kHashUnreadable;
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
                      long(entries.size()), ok, changed, missing);
        r.rc = 1;
        return;
    }
    r.text += fmt("verify: %ld OK, %ld CHANGED, %ld MISSING (see EXTRA lines above)\n", ok, changed, missing);
    r.rc = changed > 0 || missing > 0 || unnamed > 0 ? 1 : 0;
}
