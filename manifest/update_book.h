#pragma once
// What update keeps while it writes the manifest anew: the old entries by path,
// which of them the walk found, and the counts of its summary.
#include <memory>
#include <string>
#include <vector>

#include "manifest/manifest_read.h"

struct UpdateBook {
    explicit UpdateBook(std::unique_ptr<Manifest> m) : old(std::move(m)), listed(old->entries), seen(old->entries.size()) {}
    std::unique_ptr<Manifest> old;
    ListedPaths listed;
    std::vector<char> seen;  // by the first entry of each path
    long added = 0, updated = 0, unchanged = 0, reread = 0;
};
