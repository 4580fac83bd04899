#pragma once
// What update keeps while it writes the manifest anew: the old entries by path,
// which of them the walk found, and the counts of its summary.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest_read.h"

struct UpdateBook {
    explicit UpdateBook(std::unique_ptr<Manifest> m) : old(std::move(m)), seen(old->entries.size()) {}
    std::unique_ptr<Manifest> old;
    std::vector<char> seen;  // by the first entry of each path
    long added = 0, updated = 0, unchanged = 0, reread = 0;

    // The first entry listing path, or -1. The walk mostly meets files in the
    // order the manifest lists them, so the entry after the last one found in
    // the walk's order is tried first, and the table of paths is made only when
    // that fails. Until then every entry before it was found by a path of its
    // own (the walk gives each path once), so it is the first with its path.
    // A file looked up before its turn (in_order false) leaves that entry as it is.
    long find(std::string_view path, bool in_order = true) {
        const std::vector<ManifestEntry>& e = old->entries;
        // The manifest's text was read long before: its next names are fetched ahead.
        if (next_ + 8 < e.size()) __builtin_prefetch(e[next_ + 8].path.data());
        if (in_order && next_ < e.size() && e[next_].path == path && (!listed_ || listed_->first_of_path(next_)))
            return long(next_++);
        long i = table().find(path);
        if (in_order && i >= 0) next_ = size_t(i) + 1;
        return i;
    }
    // Whether entry i is the first with its path.
    bool first_of_path(size_t i) { return table().first_of_path(i); }
    // The table of paths, made now if it was not: lookups in it may then come from any thread.
    const ListedPaths& paths() { return table(); }

private:
    const ListedPaths& table() {
        if (!listed_) listed_ = std::make_unique<ListedPaths>(old->entries);
        return *listed_;
    }
    std::unique_ptr<ListedPaths> listed_;
    size_t next_ = 0;
};
