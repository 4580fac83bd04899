#include "kvarn/recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "kvarn/bch.h"
#include "kvarn/ecc_stream.h"
#include "kvarn/erasure.h"
#include "kvarn/format.h"

namespace kvarn {

namespace {

constexpr size_t kHeadBytes = 48;
constexpr uint64_t kHeadSearchTail = 64u << 20;  // how far from the end a lost area head is looked for

// Where the slices of a segment go: slice j of a segment of n slices is in
// group j % groups, at position j / groups; parity slice i of group g is the
// segment's parity slice i * groups + g.
struct Segment {
    uint64_t first = 0, n = 0, groups = 0, parity_first = 0;
};

std::vector<Segment> segments(uint64_t slices, const RecoveryShape& sh) {
    std::vector<Segment> out;
    uint64_t parity = 0;
    for (uint64_t first = 0; first < slices;) {
        Segment s;
        s.first = first;
        s.n = std::min<uint64_t>(slices - first, uint64_t(sh.per_segment) * sh.group_data);
        s.groups = (s.n + sh.group_data - 1) / sh.group_data;
        s.parity_first = parity;
        parity += s.groups * uint64_t(sh.m);
        first += s.n;
        out.push_back(s);
    }
    return out;
}

struct Layout {
    RecoveryShape sh;
    uint64_t covered = 0, data = 0, parity = 0;
    uint64_t meta() const { return kHeadBytes + 4 * (data + parity) + 4; }
    uint64_t meta_copy() const { return stored_size(meta(), sh.meta_ecc); }
    uint64_t size() const { return 2 * meta_copy() + parity * sh.slice + kHeadBytes; }
};

// Every segment but the last holds whole groups, so the groups are the data
// slices over the group size, rounded up.
uint64_t parity_slices(uint64_t data, const RecoveryShape& sh) {
    return (data + sh.group_data - 1) / sh.group_data * uint64_t(sh.m);
}

// role: 1 the first copy's header, 2 the second's, 3 the last bytes of the area.
void encode_head(const Layout& l, uint8_t role, uint8_t* out) {
    std::memset(out, 0, kHeadBytes);
    std::memcpy(out, "KVRS", 4);
    out[4] = l.sh.interleaved ? 2 : 1;
    out[5] = uint8_t(l.sh.meta_ecc);
    out[6] = uint8_t(l.sh.m);
    out[7] = role;
    put_le(out + 8, l.sh.slice, 4);
    put_le(out + 12, l.sh.group_data, 4);
    put_le(out + 16, l.sh.per_segment, 4);
    put_le(out + 20, l.covered, 8);
    put_le(out + 28, l.data, 8);
    put_le(out + 36, l.parity, 8);
    put_le(out + 44, crc32(0, out, 44), 4);
}

bool decode_head(const uint8_t* in, Layout& l, int& role) {
    if (std::memcmp(in, "KVRS", 4) != 0 || get_le(in + 44, 4) != crc32(0, in, 44) || in[4] < 1 || in[4] > 2)
        return false;
    l.sh.interleaved = in[4] == 2;
    l.sh.meta_ecc = in[5];
    l.sh.m = in[6];
    role = in[7];
    l.sh.slice = uint32_t(get_le(in + 8, 4));
    l.sh.group_data = uint32_t(get_le(in + 12, 4));
    l.sh.per_segment = uint32_t(get_le(in + 16, 4));
    l.covered = get_le(in + 20, 8);
    l.data = get_le(in + 28, 8);
    l.parity = get_le(in + 36, 8);
    const uint32_t slice = l.sh.slice;
    if (l.sh.meta_ecc < 4 || l.sh.meta_ecc > 7 || l.sh.m < 1 || l.sh.m > erasure::kMaxParity || role < 1 ||
        role > 3 || slice < 256 || slice > (1u << 20) || (slice & (slice - 1)) != 0 || l.sh.group_data < 1 ||
        l.sh.group_data > uint32_t(erasure::kMaxData) || l.sh.per_segment < 1 || l.sh.per_segment > (1u << 20))
        return false;
    if (l.covered >= (uint64_t(1) << 50) || l.data != (l.covered + slice - 1) / slice) return false;
    return l.parity == parity_slices(l.data, l.sh);
}

bool pread_all(int fd, uint64_t at, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = pread(fd, p, n, off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        at += uint64_t(r);
    }
    return true;
}

// Slice `index` of [0, covered), zero-padded.
bool read_slice(int fd, uint64_t covered, uint32_t slice, uint64_t index, uint8_t* out) {
    const uint64_t at = index * slice;
    const size_t n = size_t(std::min<uint64_t>(slice, covered - at));
    std::memset(out + n, 0, slice - n);
    return pread_all(fd, at, out, n);
}

unsigned workers() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }

// Runs job(t) on t = 0..n-1, each on a thread of its own.
template <class Job>
void in_parallel(unsigned n, Job job) {
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; t++) threads.emplace_back(job, t);
    job(0u);
    for (auto& th : threads) th.join();
}

}  // namespace

RecoveryShape recovery_shape(int ecc) {
    RecoveryShape sh;
    if (ecc < 1 || ecc > 7) {
        sh.m = 0;
        return sh;
    }
    // Up to 4 the parity across slices backs the BCH parity within blocks up;
    // from 5 it carries most of the load: smaller slices (a 4 KiB burst costs
    // 5 KiB of slices, not 8), the largest groups the field allows, and parity
    // for ten such bursts per MiB, or a hole of a tenth of the archive.
    // From 2 a group takes six lost slices: a 4 KiB burst costs two slices
    // of different groups, and with one burst per MiB some group of a 10 MB
    // archive often met four, which cost the rest of a run.
    static const int kParity[8] = {0, 2, 6, 6, 6, 24, 28, 32};
    sh.m = kParity[ecc];
    if (ecc >= 5) {
        sh.slice = 1024;
        sh.group_data = uint32_t(erasure::kMaxData);
        sh.interleaved = true;
    }
    sh.meta_ecc = std::max(4, ecc);
    return sh;
}

namespace {

// A table with its BCH parity, laid out as the shape says.
std::vector<uint8_t> protected_table(const std::vector<uint8_t>& meta, const RecoveryShape& sh) {
    std::vector<uint8_t> out;
    if (!sh.interleaved) {
        out = meta;
        protect(meta, sh.meta_ecc, out);
        return out;
    }
    for (size_t at = 0; at < meta.size(); at += bch::kBlockBytes) {
        const std::vector<uint8_t> block(meta.begin() + long(at),
                                         meta.begin() + long(std::min(meta.size(), at + bch::kBlockBytes)));
        out.insert(out.end(), block.begin(), block.end());
        protect(block, sh.meta_ecc, out);
    }
    return out;
}

}  // namespace

bool build_recovery(int fd, uint64_t covered, const RecoveryShape& shape, std::vector<uint8_t>& area,
                    std::string& err) {
    Layout l;
    l.sh = shape;
    l.covered = covered;
    const uint32_t sz = l.sh.slice;
    l.data = (covered + sz - 1) / sz;
    const std::vector<Segment> segs = segments(l.data, l.sh);
    l.parity = parity_slices(l.data, l.sh);
    const int m = l.sh.m;
    std::vector<uint32_t> crcs(l.data + l.parity);
    std::vector<uint8_t> parity(l.parity * sz, 0);
    bool ok = true;
    for (const Segment& s : segs) {
        // Each thread makes the parity of the groups g with g % threads == t.
        const unsigned threads = unsigned(std::min<uint64_t>(workers(), s.groups));
        std::vector<char> fine(threads, 1);
        in_parallel(threads, [&](unsigned t) {
            std::vector<uint8_t> slice(sz);
            std::vector<uint8_t*> rows(static_cast<size_t>(m));
            for (uint64_t g = t; g < s.groups; g += threads) {
                for (int i = 0; i < m; i++)
                    rows[size_t(i)] = parity.data() + (s.parity_first + uint64_t(i) * s.groups + g) * sz;
                for (uint64_t j = g, pos = 0; j < s.n; j += s.groups, pos++) {
                    const uint64_t index = s.first + j;
                    if (!read_slice(fd, covered, sz, index, slice.data())) {
                        fine[t] = 0;
                        return;
                    }
                    crcs[index] = crc32(0, slice.data(), sz);
                    erasure::add_to_parity(slice.data(), int(pos), sz, m, rows.data());
                }
            }
        });
        for (char f : fine) ok = ok && f;
    }
    if (!ok) {
        err = std::string("read back failed: ") + strerror(errno ? errno : EIO);
        return false;
    }
    for (uint64_t p = 0; p < l.parity; p++) crcs[l.data + p] = crc32(0, parity.data() + p * sz, sz);
    std::vector<uint8_t> meta(l.meta());
    encode_head(l, 1, meta.data());
    for (uint64_t i = 0; i < crcs.size(); i++) put_le(meta.data() + kHeadBytes + 4 * i, crcs[i], 4);
    put_le(meta.data() + meta.size() - 4, crc32(0, meta.data(), meta.size() - 4), 4);
    std::vector<uint8_t> copy1 = protected_table(meta, l.sh);
    encode_head(l, 2, meta.data());
    put_le(meta.data() + meta.size() - 4, crc32(0, meta.data(), meta.size() - 4), 4);
    std::vector<uint8_t> copy2 = protected_table(meta, l.sh);
    area = std::move(copy1);
    area.insert(area.end(), parity.begin(), parity.end());
    area.insert(area.end(), copy2.begin(), copy2.end());
    uint8_t last[kHeadBytes];
    encode_head(l, 3, last);
    area.insert(area.end(), last, last + kHeadBytes);
    return true;
}

namespace {

bool read_bytes_at(FILE* f, uint64_t at, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    return fseeko(f, off_t(at), SEEK_SET) == 0 && fread(out.data(), 1, n, f) == n;
}

// The area's start from a head read at `at`.
bool area_from(const uint8_t* head, uint64_t size, uint64_t at, Layout& l, uint64_t& start) {
    int role = 0;
    if (!decode_head(head, l, role)) return false;
    const uint64_t copy_and_parity = l.meta_copy() + l.parity * l.sh.slice;
    start = role == 1 ? at : role == 2 ? at - std::min(at, copy_and_parity)
                                       : at + kHeadBytes - std::min(at + kHeadBytes, l.size());
    return start == l.covered && start + l.size() <= size;
}

bool area_from_head(FILE* f, uint64_t size, uint64_t at, Layout& l, uint64_t& start) {
    std::vector<uint8_t> h;
    return read_bytes_at(f, at, kHeadBytes, h) && area_from(h.data(), size, at, l, start);
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// The CRC table, block by block from whichever copy holds it, so that bursts
// in both copies cost it nothing unless they meet in one block. A zeroed
// block is a codeword of the parity, so it counts as lost; the table's own
// CRC (under either copy's head) then checks the blocks taken.
bool load_meta(FILE* f, const Layout& l, uint64_t start, std::vector<uint32_t>& crcs) {
    const bch::Code* code = code_for_level(l.sh.meta_ecc);
    const size_t len = size_t(l.meta()), pb = code->parity_bytes();
    std::vector<uint8_t> copy[2];
    bool have[2];
    for (int c = 0; c < 2; c++) {
        const uint64_t at = start + (c ? l.meta_copy() + l.parity * l.sh.slice : 0);
        have[c] = read_bytes_at(f, at, size_t(l.meta_copy()), copy[c]);
    }
    // Where block b's bytes and its parity are in a copy.
    auto data_at = [&](size_t b) { return l.sh.interleaved ? b * (bch::kBlockBytes + pb) : b * bch::kBlockBytes; };
    auto parity_at = [&](size_t b, size_t n) { return l.sh.interleaved ? data_at(b) + n : len + b * pb; };
    std::vector<uint8_t> merged(len), block(bch::kBlockBytes), check(pb);
    for (size_t at = 0, b = 0; at < len; at += bch::kBlockBytes, b++) {
        const size_t n = std::min(bch::kBlockBytes, len - at);
        bool taken = false;
        for (int c = 0; c < 2 && !taken; c++) {
            if (!have[c]) continue;
            const uint8_t* d = copy[c].data() + data_at(b);
            const uint8_t* q = copy[c].data() + parity_at(b, n);
            if (all_zero(d, n) && all_zero(q, pb)) continue;
            std::memcpy(block.data(), d, n);
            std::memcpy(check.data(), q, pb);
            if (code->decode(block.data(), n, check.data()) < 0) continue;
            std::memcpy(merged.data() + at, block.data(), n);
            taken = true;
        }
        if (!taken) return false;
    }
    const uint32_t want = uint32_t(get_le(merged.data() + len - 4, 4));
    bool sound = false;
    for (uint8_t role = 1; role <= 2 && !sound; role++) {
        uint8_t head[kHeadBytes];
        encode_head(l, role, head);
        sound = crc32(crc32(0, head, kHeadBytes), merged.data() + kHeadBytes, len - 4 - kHeadBytes) == want;
    }
    if (!sound) return false;
    crcs.resize(l.data + l.parity);
    for (uint64_t i = 0; i < crcs.size(); i++) crcs[i] = uint32_t(get_le(merged.data() + kHeadBytes + 4 * i, 4));
    return true;
}

// The last head found from the end of the file, within its last bytes.
bool search_tail(FILE* f, uint64_t size, Layout& l, uint64_t& start) {
    const uint64_t from = size > kHeadSearchTail ? size - kHeadSearchTail : 0;
    constexpr size_t kWindow = 1 << 20;
    std::vector<uint8_t> buf;
    for (uint64_t end = size; end > from;) {
        const uint64_t begin = end - from > kWindow ? end - kWindow : from;
        const uint64_t stop = std::min<uint64_t>(size, end + kHeadBytes);
        if (!read_bytes_at(f, begin, size_t(stop - begin), buf)) return false;
        for (size_t k = buf.size() >= kHeadBytes ? buf.size() - kHeadBytes + 1 : 0; k-- > 0;)
            if (buf[k] == 'K' && area_from(buf.data() + k, size, begin + k, l, start)) return true;
        end = begin;
    }
    return false;
}

}  // namespace

void check_recovery(FILE* f, uint64_t size, uint64_t at, uint64_t before, bool expected, RecoveryCheck& out) {
    out = {};
    Layout l;
    uint64_t start = 0;
    const bool found = (at && area_from_head(f, size, at, l, start)) ||
                       (before >= kHeadBytes && area_from_head(f, size, before - kHeadBytes, l, start)) ||
                       ((expected || (!at && !before)) && search_tail(f, size, l, start));
    // Both heads of the first copy and the last one may be lost with the table still sound.
    std::vector<uint32_t> crcs;
    if (!found || !load_meta(f, l, start, crcs)) return;
    const uint32_t sz = l.sh.slice;
    out.present = true;
    out.shape = l.sh;
    out.covered = l.covered;
    out.area_end = start + l.size();
    out.data_slices = l.data;
    out.parity_slices = l.parity;
    const int fd = fileno(f);
    const uint64_t parity_at = start + l.meta_copy();
    auto parity_slice = [&](uint64_t p, uint8_t* into) {
        return pread_all(fd, parity_at + p * sz, into, sz) && crc32(0, into, sz) == crcs[l.data + p];
    };
    // Which data slices fail their check, in parallel, each thread reading its
    // share in large pieces.
    std::vector<char> bad(l.data, 0);
    const unsigned threads = unsigned(std::min<uint64_t>(workers(), std::max<uint64_t>(1, l.data / 64)));
    in_parallel(threads, [&](unsigned t) {
        const uint64_t per = (l.data + threads - 1) / threads, end = std::min(l.data, (t + 1) * per);
        const uint64_t chunk = std::max<uint64_t>(1, (256u << 10) / sz);
        std::vector<uint8_t> buf(size_t(chunk * sz));
        for (uint64_t i = t * per; i < end; i += chunk) {
            const uint64_t n = std::min(chunk, end - i);
            const uint64_t bytes = std::min<uint64_t>(n * sz, l.covered - i * sz);
            std::memset(buf.data() + bytes, 0, size_t(n * sz - bytes));
            const bool read = pread_all(fd, i * sz, buf.data(), size_t(bytes));
            for (uint64_t j = 0; j < n; j++)
                bad[i + j] = !read || crc32(0, buf.data() + j * sz, sz) != crcs[i + j];
        }
    });
    for (char b : bad) out.bad_data += uint64_t(b);
    {
        std::vector<uint8_t> slice(sz);
        for (uint64_t p = 0; p < l.parity; p++) out.bad_parity += !parity_slice(p, slice.data());
    }
    if (!out.bad_data) return;
    const int m = l.sh.m;
    for (const Segment& s : segments(l.data, l.sh)) {
        for (uint64_t g = 0; g < s.groups; g++) {
            bool any = false;
            for (uint64_t j = g; j < s.n && !any; j += s.groups) any = bad[s.first + j];
            if (!any) continue;
            const int k = int((s.n - g + s.groups - 1) / s.groups);
            const size_t kn = static_cast<size_t>(k), mn = static_cast<size_t>(m);
            std::vector<std::vector<uint8_t>> data(kn, std::vector<uint8_t>(sz)), par(mn, std::vector<uint8_t>(sz));
            std::vector<uint8_t*> dp(kn);
            std::vector<const uint8_t*> pp(mn);
            std::unique_ptr<bool[]> lost_d(new bool[kn]), lost_p(new bool[mn]);
            int lost = 0, have = 0;
            for (int pos = 0; pos < k; pos++) {
                const uint64_t index = s.first + g + uint64_t(pos) * s.groups;
                dp[size_t(pos)] = data[size_t(pos)].data();
                lost_d[size_t(pos)] = bad[index];
                if (!bad[index] && !read_slice(fd, l.covered, sz, index, dp[size_t(pos)])) lost_d[size_t(pos)] = true;
                lost += lost_d[size_t(pos)];
            }
            for (int i = 0; i < m; i++) {
                pp[size_t(i)] = par[size_t(i)].data();
                lost_p[size_t(i)] = !parity_slice(s.parity_first + uint64_t(i) * s.groups + g, par[size_t(i)].data());
                have += !lost_p[size_t(i)];
            }
            if (lost > have || !erasure::recover(k, m, sz, dp.data(), lost_d.get(), pp.data(), lost_p.get())) continue;
            for (int pos = 0; pos < k; pos++) {
                const uint64_t index = s.first + g + uint64_t(pos) * s.groups;
                if (!bad[index] || crc32(0, dp[size_t(pos)], sz) != crcs[index]) continue;
                const size_t n = size_t(std::min<uint64_t>(sz, l.covered - index * sz));
                out.slices.emplace_back(index * sz, std::vector<uint8_t>(dp[size_t(pos)], dp[size_t(pos)] + n));
                out.rebuilt++;
            }
        }
    }
}

}  // namespace kvarn
