#include "kvarn/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kvarn/bch.h"
#include "kvarn/codec.h"
#include "kvarn/ecc_stream.h"
#include "manifest/sha256.h"

namespace kvarn {

namespace {

uint64_t entry_stored_size(size_t plen, uint64_t blob, int ecc) {
    return header_parity_size(plen, ecc) + stored_size(blob, ecc);
}

// Cheap tests that almost every position which is not a header fails.
bool plausible_header(const uint8_t* raw) {
    size_t plen = path_length(raw);
    if (plen == 0) {
        for (size_t i = 0; i < kEntryHeaderSize; i++)
            if ((i < 6 || (i >= 14 && i < 46) || i >= 50) && raw[i]) return false;
        return true;
    }
    uint8_t type = raw[3], flags = raw[4], ecc = raw[5];
    if (ecc > 7 || type > kTypeRun || ((flags & kFlagBch) != 0) != (ecc > 0) ||
        ((flags & kFlagNotFile) != 0) != (type != kTypeFile) || raw[78] || raw[79])
        return false;
    uint64_t stored = get_le(raw + 14, 8), blob = get_le(raw + 22, 8);
    return blob < (uint64_t(1) << 62) && stored == entry_stored_size(plen, blob, ecc);
}

size_t first_nonzero(const uint8_t* p, size_t from, size_t end) {
    size_t i = from;
    for (; i + 8 <= end; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w) break;
    }
    while (i < end && !p[i]) i++;
    return i;
}

// A header at p (avail bytes readable) whose check holds without repair.
bool sound_in_memory(const uint8_t* p, size_t avail) {
    if (avail < kEntryHeaderSize || !plausible_header(p)) return false;
    const size_t plen = path_length(p);
    if (kEntryHeaderSize + plen > avail) return false;
    return check_entry_header(p, std::string(reinterpret_cast<const char*>(p) + kEntryHeaderSize, plen));
}

}  // namespace

Reader::~Reader() {
    if (f_) fclose(f_);
}

bool Reader::open(const std::string& path, std::string& err) {
    f_ = fopen(path.c_str(), "rb");
    if (!f_) {
        err = strerror(errno);
        return false;
    }
    bool opened = open_file(err);
    if (read_failed(err)) return false;
    // Slices that fail their check are rebuilt from the erasure parity into a
    // copy of the archive, which is then read in its place.
    const uint64_t at = index_state_ > 0 ? index_.end_at + kEntryHeaderSize : 0;
    check_recovery(f_, size_, at, index_first_, ecc_ > 0, recovery_);
    if (!recovery_.present) return opened;
    if (recovery_.bad_data || recovery_.bad_parity) {
        const uint64_t bad = recovery_.bad_data + recovery_.bad_parity;
        std::string note = "erasure parity: " + std::to_string(bad) + " of " +
                           std::to_string(recovery_.data_slices + recovery_.parity_slices) + " slices damaged";
        if (recovery_.bad_data)
            note += ", " + std::to_string(recovery_.rebuilt) + " of " + std::to_string(recovery_.bad_data) +
                    " data slices rebuilt";
        pending_notes_.push_back(note);
    }
    if (recovery_.slices.empty()) {
        notes_.insert(notes_.begin(), pending_notes_.begin(), pending_notes_.end());
        return opened;
    }
    FILE* image = rebuilt_image(path, err);
    if (!image) return false;
    std::vector<std::string> keep = pending_notes_;
    RecoveryCheck rec = recovery_;
    reset();
    f_ = image;
    recovery_ = std::move(rec);
    opened = open_file(err);
    notes_.insert(notes_.begin(), keep.begin(), keep.end());
    return opened && !read_failed(err);
}

// An unlinked copy of the archive with the rebuilt slices in it: beside the
// archive if its folder takes one, else in the temporary folder.
FILE* Reader::rebuilt_image(const std::string& path, std::string& err) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const char* tmpdir = getenv("TMPDIR");
    int fd = -1;
    for (const std::string& d : {dir, std::string(tmpdir && *tmpdir ? tmpdir : "/tmp")}) {
        fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string tmpl = d + "/.kvarn-image-XXXXXX";
            fd = mkstemp(tmpl.data());
            if (fd >= 0) unlink(tmpl.c_str());
        }
        if (fd < 0) continue;
        std::vector<uint8_t> buf(1 << 20);
        bool ok = fseeko(f_, 0, SEEK_SET) == 0;
        size_t got;
        while (ok && (got = fread(buf.data(), 1, buf.size(), f_)) > 0) ok = ::write(fd, buf.data(), got) == ssize_t(got);
        ok = ok && !ferror(f_);
        for (const auto& [at, bytes] : recovery_.slices)
            ok = ok && pwrite(fd, bytes.data(), bytes.size(), off_t(at)) == ssize_t(bytes.size());
        FILE* image = ok ? fdopen(fd, "rb") : nullptr;
        if (image) return image;
        close(fd);
        fd = -1;
    }
    err = std::string("cannot make a copy to rebuild damaged slices in: ") + strerror(errno ? errno : EIO);
    return nullptr;
}

void Reader::reset() {
    if (f_) fclose(f_);
    f_ = nullptr;
    resynced_ = false;
    ecc_ = 0;
    size_ = header_repaired_ = entries_ = data_at_ = offset_ = 0;
    index_ = Index();
    index_state_ = 0;
    next_index_ = 0;
    index_first_ = 0;
    notes_.clear();
    pending_notes_.clear();
    header_lost_ = index_distrusted_ = index_moved_ = false;
    last_at_ = end_at_ = 0;
    last_check_ = 0;
    header_parity_.clear();
    read_error_.clear();
    data_read_ = false;
    decoder_->end_run();
    window_.clear();
    current_ = Ahead();
    drop(plain_);
    in_flight_ = 0;
    recovery_ = RecoveryCheck();
}

bool Reader::open_file(std::string& err) {
    uint8_t head[kFileHeaderSize];
    size_t got = fseeko(f_, 0, SEEK_SET) == 0 ? fread(head, 1, sizeof head, f_) : 0;
    offset_ = kFileHeaderSize;
    if (read_failed(err)) return false;
    const FileHeader fh = read_file_header(head, got);
    if (fh.state == FileHeader::kOtherVersion || got < kFileHeaderSize) {
        check_file_header(head, got, err);
        return false;
    }
    if (fseeko(f_, 0, SEEK_END) == 0) size_ = uint64_t(ftello(f_));
    uint64_t repaired = 0;
    IndexFound found;
    index_state_ = load_index(f_, size_, index_, repaired, found);
    index_first_ = found.first;
    if (read_failed(err)) return false;
    ecc_ = fh.ecc >= 0 ? fh.ecc : found.archive_ecc >= 0 ? found.archive_ecc : 0;
    if (fh.state == FileHeader::kLost && found.archive_ecc >= 0) ecc_ = found.archive_ecc;
    std::string why;
    if (index_state_ > 0 && !index_agrees(why)) {
        index_state_ = 0;
        index_distrusted_ = true;
        notes_.push_back("index disagrees with the archive (" + why + "); it is not used, entries are read one after another");
    } else if (index_state_ > 0 && found.searched) {
        index_moved_ = true;
        notes_.push_back("index found before the end of the file (its end is cut or damaged)");
    }
    if (index_state_ < 0) notes_.push_back("index is damaged beyond repair; entries past damage are found by scanning");
    if (index_state_ > 0 && repaired) notes_.push_back("index: repaired " + std::to_string(repaired) + " flipped bits");
    if (fh.state == FileHeader::kSound) {
        version_ = fh.version;
        if (fh.copy_damaged) notes_.push_back("file header: a damaged copy was outvoted");
        return true;
    }
    // No copy of the file header holds: the archive is still found through
    // its index, or by the entries themselves.
    header_lost_ = true;
    // Without the trailer's record, the level of the first header sound as it is.
    auto ecc_from = [&](uint64_t at) {
        std::vector<uint8_t> raw, path;
        if (found.archive_ecc >= 0 || !read_at(at, kEntryHeaderSize, raw) || !path_length(raw.data()) ||
            !read_at(at + kEntryHeaderSize, path_length(raw.data()), path) ||
            !check_entry_header(raw.data(), std::string(path.begin(), path.end())) || raw[5] > 7)
            return false;
        ecc_ = raw[5];
        return true;
    };
    ecc_ = found.archive_ecc >= 0 ? found.archive_ecc : 0;
    if (index_state_ > 0) {
        for (size_t i = 0; i < index_.at.size() && !ecc_from(index_.at[i]); i++) {
        }
        notes_.push_back("file header is damaged; the archive is read through its index");
        return true;
    }
    if (ecc_from(kFileHeaderSize)) {
        notes_.push_back("file header is damaged; entries are read from the first one");
        return true;
    }
    uint64_t at;
    if (find_next_header(kFileHeaderSize, at)) {
        ecc_from(at);
        offset_ = at;
        resynced_ = true;
        notes_.push_back("file header is damaged; entries are found by scanning");
        return true;
    }
    check_file_header(head, got, err);
    return false;
}

// Every entry the index records must begin where the one before it ends, at
// a header with the check recorded, the first right after the file header
// and the end record right after the last; a damaged header (not repaired
// here: reading does that) leaves only its own end unknown.
bool Reader::index_agrees(std::string& why) {
    const size_t n = index_.at.size();
    bool known = true;
    uint64_t expect = kFileHeaderSize;
    std::vector<uint8_t> raw;
    std::string path;
    for (size_t i = 0; i < n; i++) {
        const uint64_t at = index_.at[i];
        if (known && at != expect) {
            why = at < expect ? "entries overlap at offset " + std::to_string(at)
                              : "bytes at offset " + std::to_string(expect) + " belong to no entry it records";
            return false;
        }
        uint64_t fixed;
        if (header_at(at, raw, path, fixed, false) != 1) {
            known = false;
            continue;
        }
        if (header_crc(raw.data()) != index_.check[i]) {
            why = "the header at offset " + std::to_string(at) + " is not the one it records";
            return false;
        }
        const uint64_t stored = get_le(raw.data() + 14, 8);
        known = stored <= size_;
        expect = at + kEntryHeaderSize + path.size() + stored;
    }
    if (known && index_.end_at != expect) {
        why = index_.end_at < expect ? "entries overlap the end record"
                                     : "bytes at offset " + std::to_string(expect) + " belong to no entry it records";
        return false;
    }
    if (!read_at(index_.end_at, kEntryHeaderSize, raw) || path_length(raw.data()) != 0) {
        why = "no end record at offset " + std::to_string(index_.end_at);
        return false;
    }
    const uint64_t count = get_le(raw.data() + 6, 8);
    if (check_entry_header(raw.data(), std::string()) && count != n) {
        why = "it records " + std::to_string(n) + " entries, the end record " + std::to_string(count);
        return false;
    }
    return true;
}

bool Reader::read_failed(std::string& err) {
    if (read_error_.empty() && f_ && ferror(f_)) read_error_ = std::string("read failed: ") + strerror(errno ? errno : EIO);
    if (read_error_.empty()) return false;
    err = read_error_;
    return true;
}

bool Reader::read_at(uint64_t at, size_t len, std::vector<uint8_t>& out) {
    out.resize(len);
    return fseeko(f_, off_t(at), SEEK_SET) == 0 && fread(out.data(), 1, len, f_) == len;
}

// Tries path lengths near the one read, since that field may be among the
// flipped bits: the parity sits right after the path.
int Reader::repair_header(uint64_t at, size_t plen_read, std::vector<uint8_t>& fixed) {
    std::vector<size_t> tries = {plen_read};
    for (int i = 0; i < 16; i++) tries.push_back(plen_read ^ (size_t(1) << i));
    for (int i = 0; i < 16; i++)
        for (int j = i + 1; j < 16; j++) tries.push_back(plen_read ^ (size_t(1) << i) ^ (size_t(1) << j));
    std::vector<uint8_t> parity;
    for (size_t plen : tries) {
        if (plen == 0) continue;
        const size_t len = kEntryHeaderSize + plen;
        const uint64_t plen_parity = header_parity_size(plen, ecc_);
        if (at + len + plen_parity > size_ || !read_at(at, len, fixed) || !read_at(at + len, size_t(plen_parity), parity))
            continue;
        int n = repair(fixed, parity, ecc_);
        if (n < 0 || path_length(fixed.data()) != plen) continue;
        std::string path(fixed.begin() + kEntryHeaderSize, fixed.end());
        if (check_entry_header(fixed.data(), path)) {
            header_parity_ = parity;
            return n;
        }
    }
    return -1;
}

int Reader::header_at(uint64_t at, std::vector<uint8_t>& raw, std::string& path, uint64_t& fixed_bits, bool mend) {
    fixed_bits = 0;
    if (!read_at(at, kEntryHeaderSize, raw)) return -1;
    const size_t plen = path_length(raw.data());
    std::vector<uint8_t> bytes;
    const bool whole = plen && read_at(at + kEntryHeaderSize, plen, bytes);
    if (whole) {
        path.assign(bytes.begin(), bytes.end());
        if (check_entry_header(raw.data(), path)) return 1;
    }
    std::vector<uint8_t> fixed;
    const int n = ecc_ > 0 && mend ? repair_header(at, plen, fixed) : -1;
    if (n < 0) return plen && !whole ? -1 : 0;
    fixed_bits = uint64_t(n);
    raw.assign(fixed.begin(), fixed.begin() + kEntryHeaderSize);
    path.assign(fixed.begin() + kEntryHeaderSize, fixed.end());
    return 1;
}

int Reader::parse_at(uint64_t at, EntryHeader& h, std::string& err, const uint32_t* want) {
    std::vector<uint8_t> raw;
    if (!read_at(at, kEntryHeaderSize, raw)) {
        err = "archive is truncated (no end record)";
        return -1;
    }
    // The end record only when its own check holds: a header whose path
    // length was damaged to zero is an entry its parity can give back.
    if (path_length(raw.data()) == 0 &&
        (check_end_record(raw.data(), entries_) || (resynced_ && check_entry_header(raw.data(), std::string())))) {
        // Bytes after the end record that load_index did not take are a lost index.
        if (at + kEntryHeaderSize != size_ && index_state_ == 0 && !index_distrusted_) index_state_ = -1;
        end_at_ = at;
        return 0;
    }
    std::string path;
    uint64_t fixed;
    const int got = header_at(at, raw, path, fixed);
    header_repaired_ = fixed;
    if (got == 1 && fixed && fix_ && fixing_) {
        std::vector<uint8_t> front = raw;
        front.insert(front.end(), path.begin(), path.end());
        fix_(at, front.data(), front.size());
        fix_(at + front.size(), header_parity_.data(), header_parity_.size());
    }
    if (got != 1) {
        if (path_length(raw.data()) == 0 && check_entry_header(raw.data(), std::string())) {
            err = "end record at offset " + std::to_string(at) + " counts " + std::to_string(get_le(raw.data() + 6, 8)) +
                  " entries, not the " + std::to_string(entries_) + " before it";
            return -1;
        }
        err = got < 0 ? std::string("archive is truncated inside an entry path")
                      : "entry header at offset " + std::to_string(at) + " is damaged";
        return 2;
    }
    if (want && header_crc(raw.data()) != *want) {
        err = "entry header at offset " + std::to_string(at) + " is not the one the index records";
        return 2;
    }
    const size_t plen = path.size();
    h.path = path;
    decode_entry_header(raw.data(), h);
    h.scanned = resynced_;
    data_read_ = false;
    if (!plausible_header(raw.data()) || (h.type == kTypeDir && h.original != 0) ||
        (h.type == kTypeRun && (h.mode == 0 || h.mtime_nsec == 0))) {
        err = "entry header of " + h.path + " is inconsistent";
        return 2;
    }
    entries_++;
    if (h.type == kTypeRun) runs_seen_ = true;
    last_at_ = at;
    last_check_ = header_crc(raw.data());
    data_at_ = at + kEntryHeaderSize + plen + header_parity_size(plen, h.ecc);
    offset_ = at + kEntryHeaderSize + plen + h.stored;
    return 1;
}

// The first position after from where a header with a valid check begins.
// Blocks are read whole and tested in memory; only a position whose check
// holds there is parsed from the file.
bool Reader::find_next_header(uint64_t from, uint64_t& found) {
    constexpr size_t kFirstBlock = 64 << 10, kBlock = 16 << 20;
    constexpr size_t kLook = kEntryHeaderSize + 65535;  // a header with the longest path
    if (from >= size_) return false;
    // Blocks that grow from 64 KiB: a resync costs about the distance to the
    // next header, not the rest of the archive, so many damaged headers do
    // not cost the archive's size each.
    std::vector<uint8_t> buf;
    EntryHeader h;
    std::string ignored;
    for (uint64_t base = from, block = kFirstBlock; base < size_;
         base += block, block = std::min<uint64_t>(2 * block, kBlock)) {
        buf.resize(size_t(std::min<uint64_t>(block + kLook, size_ - base)));
        if (fseeko(f_, off_t(base), SEEK_SET) != 0) return false;
        const size_t got = fread(buf.data(), 1, buf.size(), f_);
        const size_t limit = size_t(std::min<uint64_t>(got, block));
        size_t nonzero = 0;  // the first non-zero byte at or after i
        for (size_t i = 0; i < limit && i + kEntryHeaderSize <= got; i++) {
            const uint8_t* p = buf.data() + i;
            if (p[5] > 7 || p[78] || p[79]) continue;  // rejects almost every position at once
            // Every header has a non-zero byte among its first 50: the path
            // length, or an end record's count or check.
            if (nonzero < i) nonzero = first_nonzero(buf.data(), i, got);
            if (nonzero >= i + 50) {
                i = nonzero - 50;
                continue;
            }
            if (!sound_in_memory(p, got - i)) continue;
            const uint64_t saved = entries_;
            const bool was = resynced_;
            const int saved_ecc = ecc_;
            resynced_ = true;
            ecc_ = 0;  // only a header that needs no repair marks the place
            int r = parse_at(base + i, h, ignored);
            entries_ = saved;
            resynced_ = was;
            ecc_ = saved_ecc;
            if (r == 0 || r == 1) {
                found = base + i;
                return true;
            }
        }
        if (got <= block) return false;  // no offset left past this block
    }
    return false;
}

int Reader::next_indexed(EntryHeader& h, std::string& err) {
    if (next_index_ == index_.at.size()) {
        end_at_ = index_.end_at;
        return 0;
    }
    const uint64_t at = index_.at[next_index_];
    const uint64_t next_at = next_index_ + 1 < index_.at.size() ? index_.at[next_index_ + 1] : index_.end_at;
    const uint32_t want = index_.check[next_index_++];
    int r = parse_at(at, h, err, &want);
    if (r == 1) return 1;
    if (r == 0) err = "entry header at offset " + std::to_string(at) + " is damaged";
    err += "; " + std::to_string(next_at - at) + " bytes passed over";
    if (!feed_lost_part(at, next_at)) decoder_->end_run();
    return 2;
}

int Reader::next_entry(EntryHeader& h, std::string& err) {
    if (read_failed(err)) return -1;
    const bool indexed = index_state_ > 0;
    int r = indexed ? next_indexed(h, err) : next_chained(h, err);
    // What could not be read is not damage, and nothing after it is trusted.
    if (r != 1 && r != 0 && read_failed(err)) return -1;
    if (!indexed && r != 1 && r != 2) decoder_->end_run();  // a run cannot go on past what cannot be read
    return r;
}

int Reader::next(EntryHeader& h, std::string& err) {
    if (!ahead_) {
        drop(plain_);
        return next_entry(h, err);
    }
    drop(current_.data);
    if (window_.empty()) fill_ahead();
    // Past the end or a failure there is nothing more to read: say it again.
    if (!window_.empty()) {
        current_ = std::move(window_.front());
        window_.pop_front();
    }
    h = current_.h;
    err = current_.err;
    fill_ahead();
    return current_.got;
}

// The index says where a lost header's entry begins and ends. If its data is
// a part of a run, the chunk record is found by trying every path length: the
// one whose record fills exactly the room up to the next entry. Decoding it
// (its own bytes are not vouched for and are dropped) lets the rest of the
// run come out.
bool Reader::feed_lost_part(uint64_t at, uint64_t next_at) {
    const uint64_t pb = ecc_ > 0 ? (uint64_t(bch::t_for_level(ecc_)) * bch::kM + 7) / 8 : 0;
    std::vector<uint8_t> head;
    const uint64_t span = std::min<uint64_t>(next_at - at, kEntryHeaderSize + 65535 + 2048);
    if (!read_at(at, size_t(span), head)) return false;
    for (size_t plen = 1; plen <= 65535; plen++) {
        const uint64_t data_at = at + kEntryHeaderSize + plen + header_parity_size(plen, ecc_);
        if (data_at + kChunkHeaderSize > next_at || data_at + kChunkHeaderSize > at + span) break;
        const uint64_t stored = next_at - data_at;
        const uint64_t blocks = pb ? (stored + bch::kBlockBytes + pb - 1) / (bch::kBlockBytes + pb) : 0;
        const uint64_t blob = stored - blocks * pb;
        const uint8_t* c = head.data() + (data_at - at);
        if (stored_size(blob, ecc_) != stored || (c[0] != kChunkRunFirst && c[0] != kChunkRunNext) ||
            get_le(c + 5, 4) + kChunkHeaderSize != blob)
            continue;
        EntryHeader lost;
        lost.ecc = uint8_t(ecc_);
        lost.blob = blob;
        lost.original = get_le(c + 1, 4);
        data_at_ = data_at;
        data_read_ = false;
        fixing_ = false;
        Staged part;
        start_stage(lost, part);
        fixing_ = true;
        stage(part, UINT64_MAX);
        drop(part);
        return true;
    }
    return false;
}

int Reader::next_chained(EntryHeader& h, std::string& err) {
    const uint64_t at = offset_;
    int r = parse_at(at, h, err);
    if (r != 2) return r;
    uint64_t found;
    if (!find_next_header(at + 1, found)) {
        err += "; no sound entry follows";
        return -1;
    }
    err += "; " + std::to_string(found - at) + " bytes passed over";
    if (!resynced_) err += "; no index, so what follows is found by scanning";
    resynced_ = true;
    // What was passed over is the lost entry, as the index would have said.
    if (!feed_lost_part(at, found)) decoder_->end_run();
    offset_ = found;
    return 2;
}

void Reader::decode_on(unsigned threads, bool bytes) {
    decoder_ = std::make_unique<DecodeQueue>(threads);
    bytes_ = bytes;
    ahead_ = threads > 0;
    // Enough expanded bytes in flight to keep every worker on chunks and runs
    // of their largest size, within a bound on memory.
    budget_ = ahead_ ? std::clamp<uint64_t>(uint64_t(threads) * (32u << 20), 64u << 20, uint64_t(1) << 30) : 1;
}

// Reading ahead stops at an entry whose data is not all handed over yet, so
// that the parts of a run reach their decoder in the archive's order.
void Reader::fill_ahead() {
    constexpr size_t kMaxAhead = 16384;
    if (current_.data.active && !current_.data.done) return;
    if (!window_.empty() && window_.back().data.active && !window_.back().data.done) {
        stage(window_.back().data, budget_);
        if (!window_.back().data.done) return;
    }
    while (window_.size() < kMaxAhead && in_flight_ < budget_) {
        const Ahead* last = window_.empty() ? &current_ : &window_.back();
        if (last->got == 0 || last->got == -1) return;
        window_.emplace_back();
        Ahead& a = window_.back();
        a.got = next_entry(a.h, a.err);
        a.header_repaired = header_repaired_;
        a.at = last_at_;
        a.check = last_check_;
        if (a.got != 1) continue;
        start_stage(a.h, a.data);
        stage(a.data, budget_);
        if (!a.data.done) return;
    }
}

void Reader::start_stage(const EntryHeader& h, Staged& st) {
    drop(st);
    st.active = true;
    st.done = false;
    st.ok = true;
    st.err.clear();
    st.header_repaired = header_repaired_;
    st.repaired = header_repaired_;
    st.made = 0;
    st.original = expanded_size(h);
    st.keep_bytes = h.type == kTypeRun;
    st.ecc = std::make_unique<EccReader>(f_, h.blob, h.ecc, fix_ && fixing_ ? &fix_ : nullptr);
    st.pending.clear();
    st.used = 0;
    st.file_at = data_at_;
}

// Reads on through the entry's blocks, handing each chunk record to the
// decoders, until the data ends or budget bytes are in flight (at least one
// chunk is handed over).
void Reader::stage(Staged& st, uint64_t budget) {
    if (!st.active || st.done) return;
    std::string err;
    auto fail = [&](bool run_lost) {
        st.done = true;
        st.ok = false;
        st.err = err;
        st.repaired = st.header_repaired + st.ecc->repaired();
        read_failed(st.err);
        // Unless the chunk is known to be no part of a run, the run cannot go on.
        if (run_lost) decoder_->end_run();
        st.ecc.reset();
        std::vector<uint8_t>().swap(st.pending);
    };
    if (fseeko(f_, off_t(st.file_at), SEEK_SET) != 0) {
        err = strerror(errno);
        return fail(true);
    }
    EccReader& ecc = *st.ecc;
    std::vector<uint8_t>& pending = st.pending;
    auto need = [&](size_t n) {
        if (pending.size() - st.used >= n) return true;
        pending.erase(pending.begin(), pending.begin() + long(st.used));
        st.used = 0;
        if (pending.size() + ecc.left() < n) {
            err = "entry data is cut short";
            return false;
        }
        return ecc.read(n - pending.size(), pending, err);
    };
    const size_t had = st.pieces.size();
    while (st.pieces.size() == had || in_flight_ < budget) {
        if (st.used == pending.size() && ecc.left() == 0) {
            st.done = true;
            st.repaired = st.header_repaired + ecc.repaired();
            st.ecc.reset();
            std::vector<uint8_t>().swap(pending);
            return;
        }
        if (!need(kChunkHeaderSize)) return fail(true);
        const uint8_t* ch = pending.data() + st.used;
        const uint8_t method = ch[0];
        const uint32_t orig = uint32_t(get_le(ch + 1, 4));
        const uint32_t len = uint32_t(get_le(ch + 5, 4));
        st.used += kChunkHeaderSize;
        if (orig == 0 || orig > kMaxChunk || len > kMaxChunk + (kMaxChunk >> 4) || st.made + orig > st.original) {
            err = "chunk header is damaged";
            return fail(true);
        }
        if (hand_over_stored(st, method, orig, len)) continue;
        if (!need(len)) {
            // A run entry's entries are checked one by one: what its part
            // gives before the damage can still be some of them.
            const bool part = method == kChunkRunFirst || method == kChunkRunNext;
            if (st.keep_bytes && part && !pending.empty()) {
                std::vector<uint8_t> data(pending.begin() + long(st.used), pending.end());
                in_flight_ += orig;
                st.pieces.push_back(Staged::Piece{decoder_->expand(method, std::move(data), orig, Yield::kPrefix), orig,
                                                  st.header_repaired + ecc.repaired(), false, true});
            }
            return fail(method != kChunkStored && method != kChunkLzip);
        }
        std::vector<uint8_t> data(pending.begin() + long(st.used), pending.begin() + long(st.used + len));
        const bool whole = st.made == 0 && orig == st.original;
        st.used += len;
        st.made += orig;
        in_flight_ += orig;
        const Yield yield = whole ? whole_yield(st) : Yield::kBytes;
        st.pieces.push_back(Staged::Piece{decoder_->expand(method, std::move(data), orig, yield), orig,
                                          st.header_repaired + ecc.repaired(), whole});
    }
    st.file_at = uint64_t(ftello(f_));
}

// With a pool, an entry's data that is one chunk record is handed over as
// stored once its first block (with the chunk header) is repaired: the
// worker that expands it repairs the other blocks. The reading thread then
// only reads. What the worker finds is what reading it here would have
// found: the same message, the same bits counted.
bool Reader::hand_over_stored(Staged& st, uint8_t method, uint32_t orig, uint32_t len) {
    EccReader& ecc = *st.ecc;
    const size_t have = st.pending.size() - st.used;
    if (!ahead_ || ecc.ecc() <= 0 || ecc.writes_fixes() || st.made != 0 || orig != st.original ||
        method > kChunkRunNext || have >= len || have + ecc.left() != len)
        return false;
    const off_t at = ftello(f_);
    if (at < 0 || uint64_t(at) + stored_size(ecc.left(), ecc.ecc()) > size_) return false;
    const uint64_t first = ecc.block_no(), left = ecc.left();
    auto stored = std::make_shared<std::vector<uint8_t>>();
    if (!ecc.read_stored(*stored)) return false;
    const int level = ecc.ecc();
    Unpack unpack = [stored, first, left, level](std::vector<uint8_t>& data, uint64_t& repaired, std::string& err) {
        const bool ok = repair_stored(level, stored->data(), stored->size(), left, first, data, repaired, err);
        std::vector<uint8_t>().swap(*stored);
        return ok;
    };
    std::vector<uint8_t> data(st.pending.begin() + long(st.used), st.pending.end());
    st.used = st.pending.size();
    st.made += orig;
    in_flight_ += orig;
    st.pieces.push_back(Staged::Piece{decoder_->expand(method, std::move(data), orig, whole_yield(st), std::move(unpack)),
                                      orig, st.header_repaired + ecc.repaired(), true});
    return true;
}

// What was handed over and is not taken is dropped, once expanded: a part
// of a run is needed by the files after it, and memory stays bounded.
void Reader::drop(Staged& st) {
    for (Staged::Piece& p : st.pieces) {
        p.ticket.wait();
        in_flight_ -= p.original;
    }
    st.pieces.clear();
    st.active = false;
    st.ecc.reset();
    std::vector<uint8_t>().swap(st.pending);
}

bool Reader::deliver(const EntryHeader& h, Staged& st, const Sink& sink, uint64_t& repaired, std::string& err) {
    sha256_ctx sha;
    sha256_init(&sha);
    uint8_t digest[32];
    bool digested = false;
    uint64_t unpacked = 0;  // bits the workers corrected
    for (;;) {
        if (!st.done && (st.pieces.empty() || in_flight_ < budget_))
            stage(st, budget_);
        else if (ahead_)
            fill_ahead();
        if (st.pieces.empty()) {
            if (st.done) break;
            continue;
        }
        Staged::Piece p = std::move(st.pieces.front());
        st.pieces.pop_front();
        const Expanded& x = p.ticket.get();
        in_flight_ -= p.original;
        unpacked += x.repaired;
        repaired = p.repaired + unpacked;
        if (!x.ok) {
            err = p.prefix && !st.ok ? st.err : x.err;
            std::string ignored;
            if (p.prefix && !x.bytes.empty()) sink(x.bytes.data(), x.bytes.size(), ignored);
            drop(st);
            return false;
        }
        if (p.whole && x.digested) {
            std::memcpy(digest, x.digest, sizeof digest);
            digested = true;
        } else {
            sha256_update(&sha, x.bytes.data(), x.bytes.size());
        }
        // A failing sink: the part was expanded whole, so the run goes on.
        if (!x.bytes.empty() && !sink(x.bytes.data(), x.bytes.size(), err)) {
            drop(st);
            return false;
        }
    }
    repaired = st.repaired + unpacked;
    st.active = false;
    if (!st.ok) {
        err = st.err;
        return false;
    }
    if (!digested) sha256_final(&sha, digest);
    if (st.made != expanded_size(h)) {
        err = "data is shorter than its recorded size";
        return false;
    }
    if (std::memcmp(digest, h.digest, kDigestBytes) != 0) {
        err = "checksum mismatch: data is damaged";
        return false;
    }
    return true;
}

// An entry passed over still has its part of a run decoded, or the files
// after it in the run could not be.
bool Reader::skip_data(const EntryHeader& h, std::string& err) {
    if (ahead_) {
        drop(current_.data);
        return true;
    }
    if (!data_read_ && h.type == kTypeFile && h.blob >= kChunkHeaderSize &&
        fseeko(f_, off_t(data_at_), SEEK_SET) == 0) {
        EccReader ecc(f_, h.blob, h.ecc);
        std::vector<uint8_t> first;
        std::string ignored;
        uint64_t repaired;
        if (ecc.read(1, first, ignored) && (first[0] == kChunkRunFirst || first[0] == kChunkRunNext))
            read_data(h, [](const uint8_t*, size_t, std::string&) { return true; }, repaired, ignored);
    }
    if (fseeko(f_, off_t(offset_), SEEK_SET) != 0) {
        err = strerror(errno);
        return false;
    }
    return true;
}

bool Reader::read_data(const EntryHeader& h, const Sink& sink, uint64_t& repaired, std::string& err) {
    data_read_ = true;
    if (ahead_) return deliver(h, current_.data, sink, repaired, err);
    start_stage(h, plain_);
    return deliver(h, plain_, sink, repaired, err) && fseeko(f_, off_t(offset_), SEEK_SET) == 0;
}

}  // namespace kvarn
