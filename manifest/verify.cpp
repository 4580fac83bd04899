#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/fmt.h"
#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/platform.h"

namespace {

struct ManifestEntry {
    char hash[65];  // as written, up to 64 characters, not validated
    std::string path;
};

bool read_entries(const std::string& path, std::vector<ManifestEntry>* entries, Result& r) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(errno)));
        r.rc = 1;
        return false;
    }
    entries->reserve(64);
    std::string line, hash;
    ManifestEntry e;
    while (read_manifest_line(f, &line)) {
        if (!parse_manifest_line(line, &hash, &e.path)) continue;
        memcpy(e.hash, hash.c_str(), hash.size() + 1);
        entries->push_back(std::move(e));
    }
    // A manifest read only in part would turn its lost lines into EXTRA files.
    bool failed = ferror(f) != 0;
    int err = errno;
    fclose(f);
    if (failed) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(err ? err : EIO)));
        r.rc = 1;
        return false;
    }
    return true;
}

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
    std::string path;
    std::shared_ptr<const DirChain> chain;
};

void report_extra(const std::string& dir, const std::string& manifest_path,
                  const std::unordered_set<std::string_view>& listed, Result& r) {
    std::vector<PendingDir> stack;
    FileStatus root;
    std::shared_ptr<const DirChain> root_chain;
    if (platform_stat(dir, &root)) root_chain = std::make_shared<const DirChain>(DirChain{root.id, nullptr});
    PendingDir cur{dir, root_chain};
    for (;;) {
        if (DIR* d = opendir(cur.path.c_str())) {
            while (struct dirent* e = readdir(d)) {
                const char* name = e->d_name;
                if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
                std::string full = cur.path + "/" + name;
                // A listed regular file gives no line whatever its status: skip the query.
                if (platform_dirent_is_regular(e) && listed.count(std::string_view(full).substr(dir.size() + 1)))
                    continue;
                FileStatus st;
                if (!platform_stat(full, &st)) continue;
                if (st.kind == FileKind::directory) {
                    if (on_chain(cur.chain.get(), st.id)) continue;  // a link back up
                    stack.push_back({full, std::make_shared<const DirChain>(DirChain{st.id, cur.chain})});
                } else if (st.kind == FileKind::regular) {
                    if (full == manifest_path) continue;
                    if (!name_fits_line(name)) {
                        r.errors.push_back(unlistable_name_message(full));
                        continue;
                    }
                    std::string rel = full.substr(dir.size() + 1);
                    if (!listed.count(rel)) r.text += fmt("EXTRA %s\n", rel.c_str());
                }
            }
            closedir(d);
        }
        if (stack.empty()) break;
        cur = std::move(stack.back());
        stack.pop_back();
    }
}

}  // namespace

void verify_step(const std::string& dir, const std::string& path, Result& r) {
    std::vector<ManifestEntry> entries;
    if (!read_entries(path, &entries, r)) return;

    long ok = 0, changed = 0, missing = 0;
    {
        size_t next = 0;  // results arrive in submission order, that is manifest order
        HashPipeline pipeline(manifest_threads(), [&](const HashJob& job) {
            const ManifestEntry& e = entries[next++];
            if (job.rc != 0) {
                r.text += fmt("MISSING %s\n", e.path.c_str());
                missing++;
            } else if (strcmp(e.hash, job.hex) != 0) {
                r.text += fmt("CHANGED %s\n", e.path.c_str());
                changed++;
            } else {
                ok++;
            }
        });
        for (const ManifestEntry& e : entries) pipeline.submit(dir + "/" + e.path, std::string());
        pipeline.finish();
    }

    // A hashed lookup: a listed file, changed or not, is never EXTRA.
    std::unordered_set<std::string_view> listed;
    listed.reserve(entries.size());
    for (const ManifestEntry& e : entries) listed.insert(e.path);
    report_extra(dir, path, listed, r);

    r.text += fmt("verify: %ld OK, %ld CHANGED, %ld MISSING (see EXTRA lines above)\n", ok, changed, missing);
    r.rc = changed > 0 || missing > 0 ? 1 : 0;
}
