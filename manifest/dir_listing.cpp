/*
 * Reads a directory piece by piece, and lets a worker open a subdirectory and read its first piece
 * early. run() fills dir_, listing_ and check_ between start_.begin() and start_.end(); take()
 * moves them out only once start_.wait_done() returns true.
 */
#include "manifest/dir_listing.h"

#include <cerrno>

#include "manifest/stamp_check.h"

Listing read_listing(PlatformDir& dir, size_t max, bool links) {
    Listing l;
    while (l.names.size() < max) {
        ListedName n;
        n.got = platform_read_dir(dir, &n.name, &n.regular_hint, links ? &n.link : nullptr);
        if (n.got == DirRead::end) return l;
        // Saved at once, as later calls may overwrite errno.
        if (n.got == DirRead::error) n.err = errno;
        // Asked at once, while the reader still knows what it listed last.
        if (n.got == DirRead::entry && !n.regular_hint) n.examined = platform_stat_at(dir, n.name, &n.st);
        bool failed = n.got == DirRead::error;
        l.names.push_back(std::move(n));
        if (failed) return l;
    }
    // The end was not seen, which is all this says: a directory of exactly max names also gets
    // true.
    l.more = true;
    return l;
}

ReadAhead::~ReadAhead() {
    // take() moves check_ out, so only a look nobody took is stopped here.
    if (check_) check_->stop();
}

void ReadAhead::run() {
    if (!start_.begin()) return;
    dir_ = platform_open_subdir(*parent_, name_);
    if (dir_) listing_ = read_listing(*dir_, max_, links_);
    if (dir_ && look_ && !listing_.names.empty()) check_ = look_(dir_, listing_);
    parent_.reset();
    start_.end();
}

bool ReadAhead::take(DirHandle* dir, Listing* first, std::shared_ptr<PieceCheck>* check) {
    if (!start_.wait_done() || !dir_) return false;
    *dir = std::move(dir_);
    *first = std::move(listing_);
    *check = std::move(check_);
    return true;
}

void ReadAhead::cancel() { start_.cancel(); }
