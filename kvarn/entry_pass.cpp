/*
 * Walks an archive's entries for the commands that read it and puts the messages on standard
 * error. each_entry hands sound entries to the visitor and keeps going past damaged ones, which it
 * only counts and reports.
 */
#include "kvarn/entry_pass.h"

#include <cstdio>

namespace kvarn {

void say(const std::string& what, const std::string& why) {
    fflush(stdout);
    fprintf(stderr, "kvarn: %s: %s\n", printable(what).c_str(), why.c_str());
}

void say_repaired(const std::string& path, uint64_t n) {
    if (n) fprintf(stderr, "kvarn: %s: repaired %llu flipped bits\n", printable(path).c_str(), (unsigned long long)n);
}

bool open_archive(Reader& r, const std::string& archive) {
    std::string err;
    if (r.open(archive, err)) {
        for (const std::string& note : r.notes()) say(archive, note);
        return true;
    }
    say(archive, err);
    return false;
}

bool each_entry(Entries& r, const std::string& archive, int& damaged, const EntryVisitor& each) {
    EntryHeader h;
    std::string err;
    int got;
    while ((got = r.next(h, err)) == 1 || got == 2) {
        if (got == 2) {
            // lost() is 0 for a single damaged header, which counts as one.
            damaged += r.lost() ? int(r.lost()) : 1;
            say(archive, err);
            continue;
        }
        if (h.scanned) say(h.path, "found by scanning, not through the index");
        if (!each(h, err)) break;
    }
    // After a visitor's false, got is still 1, so its err is said here like a failed read.
    if (got == 0) return true;
    say(archive, err);
    return false;
}

}  // namespace kvarn
