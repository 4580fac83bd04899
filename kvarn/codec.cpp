#include "kvarn/codec.h"

#include <lzlib.h>

#include <algorithm>
#include <cstring>

#include "kvarn/format.h"

namespace kvarn {

namespace {
struct LevelParams {
    int dict;
    int match_len;
};
// The dictionary sizes and match lengths of lzip's -0 .. -9, but for -6,
// whose longer matches make archives of binaries and of source trees 1-2 %
// smaller for about a third more time.
const LevelParams kLevels[10] = {
    {65535, 16},     {1 << 20, 5},    {3 << 19, 6},   {1 << 21, 8},    {3 << 20, 12},
    {1 << 22, 20},   {1 << 23, 64},   {1 << 24, 68},  {3 << 23, 132},  {1 << 25, 273},
};

// Feeds in and reads out until the member is finished or, with flush, until
// everything written so far can be decoded from out.
bool run_encoder(LZ_Encoder* enc, const uint8_t* in, size_t len, std::vector<uint8_t>& out, bool flush = false) {
    size_t fed = 0;
    bool ended = false;
    uint8_t buf[65536];
    for (;;) {
        if (fed < len) {
            int room = LZ_compress_write_size(enc);
            if (room > 0) {
                int n = LZ_compress_write(enc, in + fed, int(std::min<size_t>(size_t(room), len - fed)));
                if (n < 0) return false;
                fed += size_t(n);
            }
        }
        if (fed == len && !ended) {
            if ((flush ? LZ_compress_sync_flush(enc) : LZ_compress_finish(enc)) < 0) return false;
            ended = true;
        }
        int got = LZ_compress_read(enc, buf, sizeof buf);
        if (got < 0) return false;
        out.insert(out.end(), buf, buf + got);
        if (LZ_compress_finished(enc) == 1 || (flush && ended && got == 0)) return true;
    }
}

LZ_Encoder* open_encoder(int level, size_t len, std::string& err) {
    LevelParams p = kLevels[level];
    // A dictionary larger than the data gains nothing and costs set-up time.
    if (level > 0) p.dict = int(std::clamp<size_t>(len, size_t(LZ_min_dictionary_size()), size_t(p.dict)));
    LZ_Encoder* enc = LZ_compress_open(p.dict, p.match_len, INT64_MAX);
    if (enc && LZ_compress_errno(enc) == LZ_ok) return enc;
    err = std::string("lzlib: ") + (enc ? LZ_strerror(LZ_compress_errno(enc)) : "out of memory");
    if (enc) LZ_compress_close(enc);
    return nullptr;
}

void put_chunk_header(uint8_t method, size_t original, std::vector<uint8_t>& rec) {
    rec[0] = method;
    put_le(&rec[1], original, 4);
    put_le(&rec[5], rec.size() - kChunkHeaderSize, 4);
}
}  // namespace

size_t dictionary_size(int level) { return size_t(kLevels[level].dict); }

// Three dictionaries: each chunk begins with an empty one, so shorter chunks
// lose matches (8 MiB chunks made 2 % larger archives of libraries); longer
// ones leave fewer to compress in parallel.
size_t chunk_size(int level) {
    return std::clamp<size_t>(3 * dictionary_size(level), size_t(1) << 20, size_t(kMaxChunk));
}

// A run is one dictionary long: files of a source tree find their matches
// in the files before them (runs of a quarter dictionary made /usr/include
// a fifth larger), while a run expands on one thread only, so shorter runs
// leave more to do in parallel when reading.
size_t run_limit(int level) { return std::max<size_t>(dictionary_size(level), size_t(1) << 20); }

// Larger files are chunks of their own (at -0 and -1 runs hold 1 MiB and
// take files of up to 256 KiB).
size_t run_file_limit(int level) { return std::max<size_t>(dictionary_size(level) / 4, size_t(1) << 18); }

bool looks_compressed(const uint8_t* p, size_t n) {
    static const std::vector<std::string> kMagics = {
        std::string("\x1f\x8b", 2), "\xfd" "7zXZ", "LZIP", "BZh", std::string("\x28\xb5\x2f\xfd", 4),
        "\x89PNG", "\xff\xd8\xff", std::string("PK\x03\x04", 4), "7z\xbc\xaf"};
    for (const std::string& m : kMagics)
        if (n >= m.size() + 16 && std::memcmp(p, m.data(), m.size()) == 0) return true;
    return false;
}

bool compress_chunk(const uint8_t* in, size_t len, int level, std::vector<uint8_t>& out, std::string& err) {
    const size_t start = out.size();
    out.resize(start + kChunkHeaderSize);
    uint8_t method = kChunkLzip;
    if (level != kStore) {
        LZ_Encoder* enc = open_encoder(level, len, err);
        if (!enc) return false;
        bool ok = run_encoder(enc, in, len, out);
        if (!ok) err = std::string("lzlib: ") + LZ_strerror(LZ_compress_errno(enc));
        LZ_compress_close(enc);
        if (!ok) return false;
    }
    if (level == kStore || out.size() - start - kChunkHeaderSize >= len) {
        out.resize(start + kChunkHeaderSize);
        out.insert(out.end(), in, in + len);
        method = kChunkStored;
    }
    out[start] = method;
    put_le(&out[start + 1], len, 4);
    put_le(&out[start + 5], out.size() - start - kChunkHeaderSize, 4);
    return true;
}

bool compress_run(const std::vector<Span>& files, int level, std::vector<std::vector<uint8_t>>& records,
                  std::string& err) {
    size_t total = 0;
    for (const Span& f : files) total += f.len;
    LZ_Encoder* enc = open_encoder(level, total, err);
    if (!enc) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < files.size(); i++) {
        std::vector<uint8_t> rec(kChunkHeaderSize);
        ok = run_encoder(enc, files[i].data, files[i].len, rec, i + 1 < files.size());
        put_chunk_header(i == 0 ? kChunkRunFirst : kChunkRunNext, files[i].len, rec);
        records.push_back(std::move(rec));
    }
    if (!ok) err = std::string("lzlib: ") + LZ_strerror(LZ_compress_errno(enc));
    LZ_compress_close(enc);
    size_t packed = 0;
    for (const auto& r : records) packed += r.size() - kChunkHeaderSize;
    // A run that does not shrink is stored, file by file.
    for (size_t i = 0; ok && packed >= total && i < files.size(); i++) {
        records[i].clear();
        ok = compress_chunk(files[i].data, files[i].len, kStore, records[i], err);
    }
    return ok;
}

RunDecoder::RunDecoder() : dec_(LZ_decompress_open()) {}

RunDecoder::~RunDecoder() {
    if (dec_) LZ_decompress_close(dec_);
}

bool RunDecoder::part(const uint8_t* data, size_t len, uint32_t original, std::vector<uint8_t>& out, std::string& err) {
    if (!dec_ || LZ_decompress_errno(dec_) != LZ_ok) {
        err = "lzlib: out of memory";
        return false;
    }
    out.resize(original);
    size_t fed = 0, made = 0;
    int stalls = 0;
    uint8_t spill[1];
    for (;;) {
        int n = 0;
        if (fed < len) {
            int room = LZ_decompress_write_size(dec_);
            if (room > 0) n = LZ_decompress_write(dec_, data + fed, int(std::min<size_t>(size_t(room), len - fed)));
            if (n < 0) break;
            fed += size_t(n);
        }
        uint8_t* dst = made < original ? out.data() + made : spill;
        int got = LZ_decompress_read(dec_, dst, made < original ? int(std::min<size_t>(original - made, 1 << 20)) : 1);
        if (got < 0) break;
        if (made >= original && got > 0) {
            err = "part expands beyond its length";
            return false;
        }
        made += size_t(got);
        if (got == 0 && n == 0 && (fed == len || ++stalls > 2)) {
            if (made == original) return true;
            out.resize(made);
            err = "part ends too early";
            return false;
        }
        if (got || n) stalls = 0;
    }
    out.resize(std::min(made, size_t(original)));
    err = std::string("compressed data is damaged (lzlib: ") + LZ_strerror(LZ_decompress_errno(dec_)) + ")";
    return false;
}

bool expand_chunk(uint8_t method, const uint8_t* data, size_t len, uint32_t original,
                  std::vector<uint8_t>& out, std::string& err) {
    out.clear();
    if (method == kChunkStored) {
        if (len != original) {
            err = "stored chunk has the wrong length";
            return false;
        }
        out.assign(data, data + len);
        return true;
    }
    if (method != kChunkLzip) {
        err = "unknown chunk method";
        return false;
    }
    LZ_Decoder* dec = LZ_decompress_open();
    if (!dec || LZ_decompress_errno(dec) != LZ_ok) {
        if (dec) LZ_decompress_close(dec);
        err = "lzlib: out of memory";
        return false;
    }
    out.resize(original);
    size_t fed = 0, made = 0;
    bool ok = true;
    bool finished_input = false;
    for (;;) {
        bool progress = false;
        if (fed < len) {
            int room = LZ_decompress_write_size(dec);
            if (room > 0) {
                int n = LZ_decompress_write(dec, data + fed, int(std::min<size_t>(size_t(room), len - fed)));
                if (n < 0) { ok = false; break; }
                fed += size_t(n);
                progress |= n > 0;
            }
        }
        if (fed == len && !finished_input) {
            LZ_decompress_finish(dec);
            finished_input = true;
            progress = true;
        }
        uint8_t spill[1];
        uint8_t* dst = made < original ? out.data() + made : spill;
        int cap = made < original ? int(std::min<size_t>(original - made, 1 << 20)) : 1;
        int got = LZ_decompress_read(dec, dst, cap);
        if (got < 0) { ok = false; break; }
        if (made >= original && got > 0) {
            err = "chunk expands beyond its length";
            LZ_decompress_close(dec);
            return false;
        }
        made += size_t(got);
        progress |= got > 0;
        if (LZ_decompress_finished(dec) == 1) break;
        if (!progress) {
            err = "chunk data ends too early";
            LZ_decompress_close(dec);
            return false;
        }
    }
    if (!ok) err = std::string("compressed data is damaged (lzlib: ") + LZ_strerror(LZ_decompress_errno(dec)) + ")";
    LZ_decompress_close(dec);
    if (ok && made != original) {
        err = "chunk expands to the wrong length";
        ok = false;
    }
    return ok;
}

}  // namespace kvarn
