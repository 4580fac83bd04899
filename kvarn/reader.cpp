#include "kvarn/reader.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "kvarn/codec.h"
#include "kvarn/ecc_stream.h"
#include "manifest/sha256.h"

namespace kvarn {

Reader::~Reader() {
    if (f_) fclose(f_);
}

bool Reader::open(const std::string& path, std::string& err) {
    f_ = fopen(path.c_str(), "rb");
    if (!f_) {
        err = strerror(errno);
        return false;
    }
    uint8_t head[kFileHeaderSize];
    size_t got = fread(head, 1, sizeof head, f_);
    offset_ = got;
    return check_file_header(head, got, err);
}

namespace {
// Cheap tests that almost every position which is not a header fails.
bool plausible_header(const uint8_t* raw) {
    size_t plen = path_length(raw);
    if (plen == 0) {
        for (size_t i = 0; i < kEntryHeaderSize; i++)
            if ((i < 6 || (i >= 14 && i < 46) || i >= 50) && raw[i]) return false;
        return true;
    }
    uint8_t type = raw[3], flags = raw[4], ecc = raw[5];
    if (ecc > 7 || type > kTypeLink || ((flags & kFlagBch) != 0) != (ecc > 0) ||
        ((flags & kFlagNotFile) != 0) != (type != kTypeFile) || raw[78] || raw[79])
        return false;
    uint64_t stored = get_le(raw + 14, 8), blob = get_le(raw + 22, 8);
    return blob < (uint64_t(1) << 62) && stored == stored_size(blob, ecc);
}
}  // namespace

int Reader::parse_at(uint64_t at, EntryHeader& h, std::string& err) {
    uint8_t raw[kEntryHeaderSize];
    if (fseeko(f_, off_t(at), SEEK_SET) != 0) {
        err = strerror(errno);
        return -1;
    }
    size_t got = fread(raw, 1, sizeof raw, f_);
    if (got < sizeof raw) {
        err = "archive is truncated (no end record)";
        return -1;
    }
    size_t plen = path_length(raw);
    if (plen == 0) {
        if (check_end_record(raw, entries_) || (resynced_ && check_entry_header(raw, std::string()))) return 0;
        err = "end record at offset " + std::to_string(at) + " is damaged or entries are missing";
        return -1;
    }
    h.path.assign(plen, '\0');
    if (fread(h.path.data(), 1, plen, f_) != plen) {
        err = "archive is truncated inside an entry path";
        return -1;
    }
    if (!check_entry_header(raw, h.path)) {
        err = "entry header at offset " + std::to_string(at) + " is damaged";
        return 2;
    }
    decode_entry_header(raw, h);
    bool sound = plausible_header(raw) && (h.type != kTypeDir || h.original == 0);
    if (!sound) {
        err = "entry header of " + h.path + " is inconsistent";
        return 2;
    }
    entries_++;
    data_at_ = at + sizeof raw + plen;
    offset_ = data_at_ + h.stored;
    return 1;
}

// The first position after from where a header with a valid check begins.
bool Reader::find_next_header(uint64_t from, uint64_t& found) {
    constexpr size_t kWindow = 1 << 22;
    std::vector<uint8_t> buf;
    EntryHeader h;
    std::string ignored;
    for (uint64_t base = from;; base += kWindow) {
        if (fseeko(f_, off_t(base), SEEK_SET) != 0) return false;
        buf.resize(kWindow + kEntryHeaderSize);
        size_t got = fread(buf.data(), 1, buf.size(), f_);
        if (got < kEntryHeaderSize) return false;
        for (size_t i = 0; i + kEntryHeaderSize <= got && i < kWindow; i++) {
            if (!plausible_header(&buf[i])) continue;
            uint64_t saved = entries_;
            bool was = resynced_;
            resynced_ = true;
            int r = parse_at(base + i, h, ignored);
            entries_ = saved;
            resynced_ = was;
            if (r == 0 || r == 1) {
                found = base + i;
                return true;
            }
        }
        if (got < buf.size()) return false;
    }
}

int Reader::next(EntryHeader& h, std::string& err) {
    const uint64_t at = offset_;
    int r = parse_at(at, h, err);
    if (r != 2) return r;
    uint64_t found;
    if (!find_next_header(at + 1, found)) {
        err += "; no sound entry follows";
        return -1;
    }
    err += "; " + std::to_string(found - at) + " bytes passed over";
    resynced_ = true;
    offset_ = found;
    return 2;
}

bool Reader::skip_data(const EntryHeader& h, std::string& err) {
    (void)h;
    if (fseeko(f_, off_t(offset_), SEEK_SET) != 0) {
        err = strerror(errno);
        return false;
    }
    return true;
}

bool Reader::read_data(const EntryHeader& h, const Sink& sink, uint64_t& repaired, std::string& err) {
    repaired = 0;
    if (fseeko(f_, off_t(data_at_), SEEK_SET) != 0) {
        err = strerror(errno);
        return false;
    }
    EccReader ecc(f_, h.blob, h.ecc);
    std::vector<uint8_t> pending, chunk;
    size_t used = 0;
    auto need = [&](size_t n) {
        if (pending.size() - used >= n) return true;
        pending.erase(pending.begin(), pending.begin() + long(used));
        used = 0;
        if (pending.size() + ecc.left() < n) {
            err = "entry data is cut short";
            return false;
        }
        return ecc.read(n - pending.size(), pending, err);
    };
    sha256_ctx sha;
    sha256_init(&sha);
    uint64_t made = 0;
    bool ok = true;
    while (ok && (used < pending.size() || ecc.left() > 0)) {
        if (!need(kChunkHeaderSize)) {
            ok = false;
            break;
        }
        const uint8_t* ch = pending.data() + used;
        uint8_t method = ch[0];
        uint32_t orig = uint32_t(get_le(ch + 1, 4));
        uint32_t len = uint32_t(get_le(ch + 5, 4));
        used += kChunkHeaderSize;
        if (orig == 0 || orig > kMaxChunk || len > kMaxChunk + (kMaxChunk >> 4) || made + orig > h.original) {
            err = "chunk header is damaged";
            ok = false;
            break;
        }
        if (!need(len) || !expand_chunk(method, pending.data() + used, len, orig, chunk, err)) {
            ok = false;
            break;
        }
        used += len;
        made += orig;
        sha256_update(&sha, chunk.data(), chunk.size());
        if (!sink(chunk.data(), chunk.size(), err)) {
            repaired = ecc.repaired();
            return false;
        }
    }
    repaired = ecc.repaired();
    if (!ok) return false;
    uint8_t digest[32];
    sha256_final(&sha, digest);
    if (made != h.original) {
        err = "data is shorter than its recorded size";
        return false;
    }
    if (std::memcmp(digest, h.digest, kDigestBytes) != 0) {
        err = "checksum mismatch: data is damaged";
        return false;
    }
    return fseeko(f_, off_t(offset_), SEEK_SET) == 0;
}

}  // namespace kvarn
