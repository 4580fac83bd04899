#pragma once
// What update keeps while it writes the manifest anew: the old entries by path,
// which of them the walk found, and the counts of its summary.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest_read.h"

struct UpdateBook {
    explicit UpdateBook(std::unique_ptr<Manifest> m) : old(std::move(m)), listed(old->entries), seen(old->entries.size()) {}
    std::unique_ptr<Manifest> old;
    ListedPaths listed;
    std::vector<char> seen;  // by the first entry of each path
    long added = 0, updated = 0, unchanged = 0, reread = 0;
    size_t next = 0;  // the entry after the last one found

    // The first entry listing path, or -1. The walk mostly meets files in the
    // order the manifest lists them, so the entry after the last one found is
    // tried before the table.
    long find(std::string_view path) {
        const std::vector<ManifestEntry>& e = old->entries;
        if (next < e.size() && e[next].path == path && listed.first_of_path(next)) return long(next++);
        long i = listed.find(path);
        if (i >= 0) next = size_t(i) + 1;
        return i;
    }
};
