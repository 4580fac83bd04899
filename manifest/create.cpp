#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/fmt.h"
#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/platform.h"

WalkState g_walk;
Result* g_result = nullptr;

namespace {

int g_threads = 0;

struct Walk {
    HashPipeline* pipeline;
    std::vector<FileId> ancestors;  // directories on the current path
};

void write_entry(const HashJob& job) {
    if (!job.hash) {
        if (g_result) g_result->errors.push_back(unlistable_name_message(job.path));
        return;
    }
    if (job.rc != 0) {
        if (g_result) g_result->errors.push_back(fmt("treeseal: cannot read %s", job.path.c_str()));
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

void walk_dir(Walk& w, const std::string& dir, const std::string& rel_prefix) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        if (g_walk.write_errno) break;
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        std::string full = dir + "/" + name;
        if (g_walk.exclude_path && full == g_walk.exclude_path) continue;
        std::string rel = rel_prefix.empty() ? std::string(name) : rel_prefix + "/" + name;
        FileStatus st;
        if (!platform_stat(full, &st)) continue;
        if (st.kind == FileKind::directory) {
            if (on_path(w.ancestors, st.id)) continue;  // a link back up: walking it never ends
            w.ancestors.push_back(st.id);
            walk_dir(w, full, rel);
            w.ancestors.pop_back();
        } else if (st.kind == FileKind::regular) {
            // Reported in walk order with the read errors, through the pipeline.
            bool listable = name_fits_line(name);
            w.pipeline->submit(std::move(full), std::move(rel), listable, st.size);
        }
    }
    closedir(d);
}

}  // namespace

void manifest_set_threads(int n) { g_threads = n; }

int manifest_threads() {
    if (g_threads > 0) return g_threads;
    if (const char* v = getenv("TREESEAL_THREADS")) {
        int n = atoi(v);
        if (n > 0) return n > 64 ? 64 : n;
    }
    int n = platform_cpu_count();
    return n > 16 ? 16 : n;
}

void walk_create(const char* dir, const char* rel_prefix) {
    HashPipeline pipeline(manifest_threads(), write_entry);
    Walk w{&pipeline, {}};
    FileStatus root;
    if (platform_stat(dir, &root) && root.kind == FileKind::directory) w.ancestors.push_back(root.id);
    walk_dir(w, dir, rel_prefix);
    pipeline.finish();
}

void create_step(const std::string& dir, const std::string& path, Result& r) {
    FILE* out = fopen(path.c_str(), "w");
    if (!out) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(errno)));
        r.rc = 1;
        return;
    }
    g_walk = WalkState{out, 0, path.c_str(), 0};
    if (fprintf(out, "# treeseal v1 root=%s\n", dir.c_str()) < 0) g_walk.write_errno = errno ? errno : EIO;
    g_result = &r;
    if (!g_walk.write_errno) walk_create(dir.c_str(), "");
    g_result = nullptr;
    g_walk.exclude_path = nullptr;
    int write_errno = g_walk.write_errno;
    // Buffered lines reach the disk only here: a full disk shows up at the flush.
    if (fflush(out) != 0 && !write_errno) write_errno = errno ? errno : EIO;
    if (ferror(out) && !write_errno) write_errno = EIO;
    if (fclose(out) != 0 && !write_errno) write_errno = errno ? errno : EIO;
    if (write_errno) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(write_errno)));
        r.rc = 1;
        return;
    }
    r.text += fmt("wrote %s (%ld files)\n", path.c_str(), g_walk.count);
}
