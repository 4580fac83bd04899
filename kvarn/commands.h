#pragma once
#include <string>

namespace kvarn {

struct CreateOptions {
    int level = 6;
    int ecc = 4;
    bool overwrite = false;
    unsigned threads = 0;  // 0: as many as the machine and memory allow
    // 6 keeps a run's small entries inside its compressed member; 5 writes
    // what readers before version 6 read (each entry with its own header).
    int version = 6;
};

// Each returns the exit status: 0 success, 1 failure (message printed).
int cmd_create(const std::string& src, const std::string& archive, const CreateOptions& opt);
// The threads that expand chunks while -t and -d read: 0 picks as many as
// the machine has; 1 does everything on one thread, one entry after another.
unsigned decode_threads(unsigned asked);

int cmd_list(const std::string& archive);
int cmd_test(const std::string& archive, unsigned threads = 0);
// Rewrites the archive (a temporary beside it, renamed into place) with every
// block its parity repairs; 0 when the result is whole.
int cmd_repair(const std::string& archive);
// take_scanned: also write the entries found by scanning past damage when
// the index is lost too (they may be bytes inside another entry).
int cmd_extract(const std::string& archive, const std::string& destdir, bool overwrite, bool take_scanned = false,
                unsigned threads = 0);

}  // namespace kvarn
