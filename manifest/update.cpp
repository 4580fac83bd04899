#include <algorithm>
#include <cstring>
#include <memory>

#include "app/fmt.h"
#include "manifest/manifest.h"
#include "manifest/manifest_read.h"
#include "manifest/update_book.h"

// The patterns the manifest records, then those given that it does not.
static WalkRules merged_rules(const std::vector<std::string>& recorded, const WalkRules& given) {
    WalkRules rules = given;
    rules.excludes = recorded;
    for (const std::string& p : given.excludes)
        if (std::find(rules.excludes.begin(), rules.excludes.end(), p) == rules.excludes.end()) rules.excludes.push_back(p);
    return rules;
}

void update_step(const std::string& dir, const std::string& path, Result& r, const WalkRules& rules,
                 const Digest* digest) {
    std::unique_ptr<Manifest> old;
    if (!read_manifest(path, &old, r)) return;
    WalkRules merged = merged_rules(old->excludes, rules);
    // Written again in the digest it holds; one without a header (sha256sum's,
    // b3sum's or --plain) stays without comment lines.
    ManifestForm form{old->digest ? old->digest : digest ? digest : &digest_for_file_name(path), !old->digest};
    UpdateBook book(std::move(old));
    const size_t said = r.text.size();
    int err = write_manifest_file(dir, path, ManifestPlan{merged, true, &book, form}, r);
    if (report_cancelled(err, "update", path, r)) {
        r.text.resize(said);  // the manifest is as it was: nothing was added or updated
        return;
    }
    if (err) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(err)));
        r.rc = 1;
        return;
    }
    // Listed files the walk did not come to, in manifest order; a path listed
    // twice is dropped with its first.
    long removed = 0;
    const std::vector<ManifestEntry>& entries = book.old->entries;
    for (size_t i = 0; i < entries.size(); i++) {
        if (book.seen[i] || !book.first_of_path(i)) continue;
        r.text.append("REMOVED ").append(entries[i].path).append("\n");
        removed++;
    }
    r.text += fmt("update: wrote %s (%ld files): %ld ADDED, %ld UPDATED, %ld REMOVED, %ld unchanged (%ld read again)\n",
                  path.c_str(), g_walk.count, book.added, book.updated, removed, book.unchanged, book.reread);
    // As create: what could not be read is named, and the status says so, though
    // the manifest holds the rest (and a listed file's old line).
    if (g_walk.failures) r.rc = 1;
}
