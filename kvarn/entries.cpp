#include "kvarn/entries.h"

#include <algorithm>
#include <cstring>

#include "kvarn/printable.h"
#include "kvarn/run_directory.h"
#include "manifest/sha256.h"

namespace kvarn {

int Entries::next(EntryHeader& h, std::string& err) {
    member_ = false;
    lost_ = 0;
    // The archive could not be read on (the system's error, not damage): the pass ends there.
    if (in_run_ && cut_seen_ && !read_error_.empty()) {
        err = read_error_;
        return -1;
    }
    if (in_run_ && next_ < members_.size()) return next_member(h);
    if (in_run_) {
        in_run_ = false;
        std::vector<uint8_t>().swap(bytes_);
        std::vector<EntryHeader>().swap(members_);
    }
    const int got = r_.next(h, err);
    header_repaired_ = r_.header_repaired();
    if (got != 1 || h.type != kTypeRun || !open_runs_) return got;
    const EntryHeader run = h;
    return open_run(run, h, err);
}

// The run is expanded whole (its later entries decode only after the earlier
// ones anyway); what came out before damage still gives its entries.
int Entries::open_run(const EntryHeader& run, EntryHeader& h, std::string& err) {
    bytes_.clear();
    run_err_.clear();
    run_repaired_ = 0;
    Sink keep = [&](const uint8_t* p, size_t n, std::string&) {
        bytes_.insert(bytes_.end(), p, p + n);
        return true;
    };
    run_whole_ = r_.read_data(run, keep, run_repaired_, run_err_);
    read_error_.clear();
    if (!run_whole_) r_.read_failed(read_error_);
    if (!r_.skip_data(run, err)) return -1;
    size_t used = 0;
    if (!run_directory_agrees(run, bytes_.data(), bytes_.size(), run_whole_, members_, used)) {
        lost_ = run.mode;
        err = "the run of " + std::to_string(run.mode) + " entries beginning with " + printable(run.path) +
              " is lost: " + (run_whole_ || run_err_.empty() ? std::string("its directory is damaged") : run_err_);
        return 2;
    }
    for (EntryHeader& m : members_) {
        m.level = run.level;
        m.ecc = run.ecc;
        m.flags = uint8_t(m.flags | (run.flags & kFlagBch));
        m.scanned = run.scanned;
    }
    in_run_ = true;
    next_ = 0;
    data_at_ = used;
    cut_seen_ = false;
    // The bits repaired in the run's header and data are said once, with its first entry.
    header_repaired_ = run_repaired_;
    return next_member(h);
}

int Entries::next_member(EntryHeader& h) {
    const EntryHeader& m = members_[next_];
    first_ = next_ == 0;
    if (!first_) header_repaired_ = 0;
    at_ = data_at_;
    data_at_ += size_t(m.original);
    next_++;
    member_ = true;
    member_ok_ = true;
    member_err_.clear();
    // An entry without bytes (a folder, an empty file) loses nothing to damage before it.
    if (m.original && data_at_ > bytes_.size()) {
        // The first entry the damage cut into says why; the later ones lost with it say so.
        member_ok_ = false;
        member_err_ = cut_seen_ ? std::string(kLostRun) : run_err_;
        cut_seen_ = true;
    } else if (!run_whole_ && m.original) {
        // Its bytes came out before the damage, but the run's digest could not vouch for them.
        uint8_t digest[32];
        sha256_ctx sha;
        sha256_init(&sha);
        sha256_update(&sha, bytes_.data() + at_, size_t(m.original));
        sha256_final(&sha, digest);
        // Bytes that came out wrong (a zeroed block passes its parity) say
        // where the damage begins as well as bytes cut short do.
        if (std::memcmp(digest, m.digest, kMemberDigestBytes) != 0) {
            member_ok_ = false;
            member_err_ = cut_seen_ ? std::string(kLostRun) : run_err_.empty() ? "checksum mismatch: data is damaged" : run_err_;
            cut_seen_ = true;
        }
    }
    h = m;
    return 1;
}

bool Entries::read_data(const EntryHeader& h, const Sink& sink, uint64_t& repaired, std::string& err) {
    if (!member_) return r_.read_data(h, sink, repaired, err);
    repaired = first_ ? run_repaired_ : 0;
    if (!member_ok_) {
        err = member_err_;
        return false;
    }
    constexpr size_t kPiece = size_t(1) << 20;
    for (size_t off = 0; off < h.original; off += kPiece) {
        const size_t n = size_t(std::min<uint64_t>(kPiece, h.original - off));
        if (!sink(bytes_.data() + at_ + off, n, err)) return false;
    }
    return true;
}

bool Entries::skip_data(const EntryHeader& h, std::string& err) { return member_ || r_.skip_data(h, err); }

}  // namespace kvarn
