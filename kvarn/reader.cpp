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

int Reader::next(EntryHeader& h, std::string& err) {
    uint8_t raw[kEntryHeaderSize];
    const uint64_t at = offset_;
    // Wherever the last entry's reading stopped, the next header is here.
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
        if (!check_end_record(raw, entries_)) {
            err = "end record at offset " + std::to_string(at) + " is damaged or entries are missing";
            return -1;
        }
        return 0;
    }
    h.path.assign(plen, '\0');
    if (fread(h.path.data(), 1, plen, f_) != plen) {
        err = "archive is truncated inside an entry path";
        return -1;
    }
    if (!check_entry_header(raw, h.path)) {
        err = "entry header at offset " + std::to_string(at) + " is damaged";
        return -1;
    }
    decode_entry_header(raw, h);
    bool sound = h.ecc <= 7 && ((h.flags & kFlagBch) != 0) == (h.ecc > 0) && h.type <= kTypeLink &&
                 ((h.flags & kFlagNotFile) != 0) == (h.type != kTypeFile) && h.stored == stored_size(h.blob, h.ecc) &&
                 h.blob < (uint64_t(1) << 62) && (h.type != kTypeDir || h.original == 0);
    if (!sound) {
        err = "entry header of " + h.path + " is inconsistent";
        return -1;
    }
    entries_++;
    data_at_ = at + sizeof raw + plen;
    offset_ = data_at_ + h.stored;
    return 1;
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
