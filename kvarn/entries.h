#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kvarn/format.h"
#include "kvarn/reader.h"

namespace kvarn {

// The entries as a user sees them: a run entry is opened up into the
// entries it holds, read from its expanded bytes; the others pass through.
// Without open_runs every entry passes through (for -r, which mends the
// archive's own entries).
class Entries {
public:
    explicit Entries(Reader& r, bool open_runs = true) : r_(r), open_runs_(open_runs) {}
    // As Reader::next; 2 also for a run whose directory is lost (err says
    // why, lost() how many entries went with it).
    int next(EntryHeader& h, std::string& err);
    bool read_data(const EntryHeader& h, const Sink& sink, uint64_t& repaired, std::string& err);
    bool skip_data(const EntryHeader& h, std::string& err);
    uint64_t header_repaired() const { return header_repaired_; }
    uint64_t lost() const { return lost_; }
    Reader& reader() { return r_; }

private:
    int open_run(const EntryHeader& run, EntryHeader& h, std::string& err);
    int next_member(EntryHeader& h);
    Reader& r_;
    bool open_runs_;
    uint64_t header_repaired_ = 0, lost_ = 0;
    // The open run: its entries, its expanded bytes as far as they came out
    // sound, and why they stop short when they do.
    bool in_run_ = false, run_whole_ = false;
    std::vector<EntryHeader> members_;
    std::vector<uint8_t> bytes_;
    std::string run_err_, read_error_;
    uint64_t run_repaired_ = 0;
    size_t next_ = 0, data_at_ = 0;
    // The member next() returned last: where its bytes are, whether it is sound.
    size_t at_ = 0;
    bool member_ = false, member_ok_ = false, first_ = false, cut_seen_ = false;
    std::string member_err_;
};

}  // namespace kvarn
