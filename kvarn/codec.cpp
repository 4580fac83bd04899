#include "kvarn/codec.h"

#include <lzlib.h>

#include <algorithm>

#include "kvarn/format.h"

namespace kvarn {

namespace {
struct LevelParams {
    int dict;
    int match_len;
};
// The dictionary sizes and match lengths of lzip's -0 .. -9.
const LevelParams kLevels[10] = {
    {65535, 16},     {1 << 20, 5},    {3 << 19, 6},   {1 << 21, 8},    {3 << 20, 12},
    {1 << 22, 20},   {1 << 23, 36},   {1 << 24, 68},  {3 << 23, 132},  {1 << 25, 273},
};

bool run_encoder(LZ_Encoder* enc, const uint8_t* in, size_t len, std::vector<uint8_t>& out) {
    size_t fed = 0;
    uint8_t buf[65536];
    for (;;) {
        if (fed < len) {
            int room = LZ_compress_write_size(enc);
            if (room > 0) {
                int n = LZ_compress_write(enc, in + fed, int(std::min<size_t>(size_t(room), len - fed)));
                if (n < 0) return false;
                fed += size_t(n);
            }
            if (fed == len && LZ_compress_finish(enc) < 0) return false;
        }
        int got = LZ_compress_read(enc, buf, sizeof buf);
        if (got < 0) return false;
        out.insert(out.end(), buf, buf + got);
        if (LZ_compress_finished(enc) == 1) return true;
    }
}
}  // namespace

size_t chunk_size(int level) {
    return std::max<size_t>(size_t(kLevels[level].dict), size_t(1) << 20);
}

bool compress_chunk(const uint8_t* in, size_t len, int level, std::vector<uint8_t>& out, std::string& err) {
    const size_t start = out.size();
    out.resize(start + kChunkHeaderSize);
    LevelParams p = kLevels[level];
    // A dictionary larger than the data gains nothing and costs set-up time.
    if (level > 0) p.dict = int(std::clamp<size_t>(len, size_t(LZ_min_dictionary_size()), size_t(p.dict)));
    LZ_Encoder* enc = LZ_compress_open(p.dict, p.match_len, INT64_MAX);
    if (!enc || LZ_compress_errno(enc) != LZ_ok) {
        err = std::string("lzlib: ") + (enc ? LZ_strerror(LZ_compress_errno(enc)) : "out of memory");
        if (enc) LZ_compress_close(enc);
        return false;
    }
    bool ok = run_encoder(enc, in, len, out);
    if (!ok) err = std::string("lzlib: ") + LZ_strerror(LZ_compress_errno(enc));
    LZ_compress_close(enc);
    if (!ok) return false;
    uint8_t method = kChunkLzip;
    if (out.size() - start - kChunkHeaderSize >= len) {
        out.resize(start + kChunkHeaderSize);
        out.insert(out.end(), in, in + len);
        method = kChunkStored;
    }
    out[start] = method;
    put_le(&out[start + 1], len, 4);
    put_le(&out[start + 5], out.size() - start - kChunkHeaderSize, 4);
    return true;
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
