#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvarn/codec.h"
#include "kvarn/decode_queue.h"
#include "kvarn/ecc_stream.h"
#include "kvarn/format.h"
#include "kvarn/index.h"
#include "kvarn/recovery.h"

namespace kvarn {

// Receives an entry's original bytes in order; false stops with err set.
using Sink = std::function<bool(const uint8_t*, size_t, std::string&)>;

// Reads an archive entry by entry, checking every header.
class Reader {
public:
    ~Reader();
    bool open(const std::string& path, std::string& err);
    // Expands chunks on `threads` workers while the entries after the one
    // next() returned are read and handed over (their data is expanded
    // whether or not it is asked for, and read_data is asked at most once an
    // entry). With none, everything happens on the caller's thread as it is
    // asked for. Called before open(). Without bytes, the sink of read_data
    // is not given the data of an entry that is one chunk (only checked).
    void decode_on(unsigned threads, bool bytes = true);
    // 1: h holds the next entry; 0: the end record was reached; -1: err set;
    // 2: a damaged header was passed over (err says where) and reading goes
    // on at the next sound header.
    int next(EntryHeader& h, std::string& err);
    // Repairs, expands and checks the data of the entry next() returned.
    // repaired counts the flipped bits corrected.
    bool read_data(const EntryHeader& h, const Sink& sink, uint64_t& repaired, std::string& err);
    // Moves past the data without reading it (a part of a run is still
    // expanded, for the files after it).
    bool skip_data(const EntryHeader& h, std::string& err);
    // Flipped bits corrected in the header next() returned last.
    uint64_t header_repaired() const { return ahead_ ? current_.header_repaired : header_repaired_; }
    // What open() found of the file header and the index (said once by the
    // caller), and whether the archive carries an index beyond repair.
    const std::vector<std::string>& notes() const { return notes_; }
    bool index_lost() const { return index_state_ < 0; }
    // Damage outside the entries: no copy of the file header holds, the index
    // disagrees with the archive or is not where its trailers say.
    bool header_lost() const { return header_lost_; }
    bool index_distrusted() const { return index_distrusted_; }
    bool index_moved() const { return index_moved_; }
    // Where the header next() returned last begins, and the check it carries.
    uint64_t entry_at() const { return ahead_ ? current_.at : last_at_; }
    uint32_t entry_check() const { return ahead_ ? current_.check : last_check_; }
    // Once next() returned 0: where the end record is.
    uint64_t end_at() const { return end_at_; }
    // The archive's ecc level, and its index when one is believed.
    int ecc() const { return ecc_; }
    // The version the file header records; without a sound copy, 6 once a
    // run entry was read, else 5.
    int version() const { return version_ ? version_ : runs_seen_ ? kVersion : kVersionBefore; }
    const Index* index() const { return index_state_ > 0 ? &index_ : nullptr; }
    uint64_t size() const { return size_; }
    // Every repair of the archive's bytes, as it is made, goes to fix (for
    // writing it back); not those of a part decoded only to go on with a run.
    void on_fix(FixSink fix) { fix_ = std::move(fix); }
    // After a read of the archive itself failed (not damage: the system's
    // error), true with err "read failed: TEXT". Asked right after the failure,
    // while errno still holds its cause; the answer stays the same after.
    bool read_failed(std::string& err);

    // What the erasure parity found and rebuilt when the archive was opened.
    const RecoveryCheck& recovery() const { return recovery_; }
    // The bytes read: the archive, or the copy with rebuilt slices.
    int image_fd() const { return f_ ? fileno(f_) : -1; }

private:
    // An entry's data as far as it was read: its chunks handed to the
    // decoders (pieces not yet taken), and where reading goes on.
    struct Staged {
        struct Piece {
            DecodeQueue::Ticket ticket;
            uint32_t original;
            uint64_t repaired;  // flipped bits corrected up to the end of this chunk
            bool whole;         // the entry's whole data: its ticket carries the digest
            bool prefix = false;  // a run's part cut short by damage: what came out of it before
        };
        std::deque<Piece> pieces;
        bool active = false, done = false, ok = true;
        bool keep_bytes = false;  // a run entry: its bytes are always wanted
        std::string err;
        uint64_t header_repaired = 0, repaired = 0, made = 0, original = 0;
        std::unique_ptr<EccReader> ecc;
        std::vector<uint8_t> pending;
        size_t used = 0;
        uint64_t file_at = 0;
    };
    // An entry read ahead: what next() returns for it, and its data.
    struct Ahead {
        int got = 1;  // as next() returns; reading goes on after 1 and 2
        EntryHeader h;
        std::string err;
        uint64_t header_repaired = 0, at = 0;
        uint32_t check = 0;
        Staged data;
    };
    int next_entry(EntryHeader& h, std::string& err);
    void start_stage(const EntryHeader& h, Staged& st);
    void stage(Staged& st, uint64_t budget);
    bool hand_over_stored(Staged& st, uint8_t method, uint32_t orig, uint32_t len);
    void fill_ahead();
    void drop(Staged& st);
    bool deliver(const EntryHeader& h, Staged& st, const Sink& sink, uint64_t& repaired, std::string& err);
    bool open_file(std::string& err);
    FILE* rebuilt_image(const std::string& path, std::string& err);
    void reset();
    int next_indexed(EntryHeader& h, std::string& err);
    int next_chained(EntryHeader& h, std::string& err);
    bool feed_lost_part(uint64_t at, uint64_t next_at);
    // want: the header check the index recorded for this offset, if any.
    int parse_at(uint64_t at, EntryHeader& h, std::string& err, const uint32_t* want = nullptr);
    // 1: a header that holds its check at at, repaired if need be and mend (the
    // bits in fixed_bits), in raw and path; 0: none; -1: the file ends inside it.
    int header_at(uint64_t at, std::vector<uint8_t>& raw, std::string& path, uint64_t& fixed_bits, bool mend = true);
    bool index_agrees(std::string& why);
    int repair_header(uint64_t at, size_t plen_read, std::vector<uint8_t>& fixed);
    bool read_at(uint64_t at, size_t len, std::vector<uint8_t>& out);
    bool find_next_header(uint64_t from, uint64_t& found);
    FILE* f_ = nullptr;
    bool resynced_ = false;
    int ecc_ = 0;  // the archive's level, for repairing headers
    uint64_t size_ = 0;
    uint64_t header_repaired_ = 0;
    uint64_t entries_ = 0;
    uint64_t data_at_ = 0, offset_ = 0;
    Index index_;
    int index_state_ = 0;  // as load_index returned
    size_t next_index_ = 0;
    std::vector<std::string> notes_, pending_notes_;
    uint64_t index_first_ = 0;
    RecoveryCheck recovery_;
    bool header_lost_ = false, index_distrusted_ = false, index_moved_ = false;
    uint64_t last_at_ = 0, end_at_ = 0;
    uint32_t last_check_ = 0;
    FixSink fix_;
    bool fixing_ = true;  // off while a lost part is decoded from a guess
    std::vector<uint8_t> header_parity_;  // as repair_header left it
    std::string read_error_;
    bool data_read_ = false;  // read_data ran for the entry next() returned
    std::unique_ptr<DecodeQueue> decoder_ = std::make_unique<DecodeQueue>();
    bool ahead_ = false;
    std::deque<Ahead> window_;  // entries read ahead, the next one first
    Ahead current_;             // the entry next() returned last, when reading ahead
    uint64_t in_flight_ = 0;    // original bytes handed to the decoders and not yet taken
    uint64_t budget_ = 0;
    Staged plain_;              // the data of the entry next() returned, when not reading ahead
    bool bytes_ = true;         // read_data's sink is given the data
    Yield whole_yield(const Staged& st) const {
        return bytes_ || st.keep_bytes ? Yield::kBytesAndDigest : Yield::kDigest;
    }
    int version_ = 0;
    bool runs_seen_ = false;
};

}  // namespace kvarn
