#include "kvarn/recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "kvarn/ecc_stream.h"
#include "kvarn/erasure.h"
#include "kvarn/format.h"

namespace kvarn {

namespace {

constexpr size_t kHeadBytes = 48;
constexpr uint64_t kGroupsPerSegment = 1024;  // bounds the parity held in memory while it is made
constexpr uint64_t kSearchTail = 64u << 20;

// Where the slices of a segment go: slice j of a segment of n slices is in
// group j % groups, at position j / groups; parity slice i of group g is the
// segment's parity slice i * groups + g.
struct Segment {
    uint64_t first = 0, n = 0, groups = 0, parity_first = 0;
};

std::vector<Segment> segments(uint64_t slices, int m) {
    std::vector<Segment> out;
    uint64_t parity = 0;
    for (uint64_t first = 0; first < slices;) {
        Segment s;
        s.first = first;
        s.n = std::min<uint64_t>(slices - first, kGroupsPerSegment * kGroupData);
        s.groups = (s.n + kGroupData - 1) / kGroupData;
        s.parity_first = parity;
        parity += s.groups * uint64_t(m);
        first += s.n;
        out.push_back(s);
    }
    return out;
}

struct Layout {
    int m = 0, meta_ecc = 4;
    uint64_t covered = 0, data = 0, parity = 0;
    uint64_t meta() const { return kHeadBytes + 4 * (data + parity) + 4; }
    uint64_t meta_copy() const { return stored_size(meta(), meta_ecc); }
    uint64_t size() const { return 2 * meta_copy() + parity * kSliceBytes + kHeadBytes; }
};

// role: 1 the first copy's header, 2 the second's, 3 the last bytes of the area.
void encode_head(const Layout& l, uint8_t role, uint8_t* out) {
    std::memset(out, 0, kHeadBytes);
    std::memcpy(out, "KVRS", 4);
    out[4] = 1;
    out[5] = uint8_t(l.meta_ecc);
    out[6] = uint8_t(l.m);
    out[7] = role;
    put_le(out + 8, kSliceBytes, 4);
    put_le(out + 12, kGroupData, 4);
    put_le(out + 16, kGroupsPerSegment, 4);
    put_le(out + 20, l.covered, 8);
    put_le(out + 28, l.data, 8);
    put_le(out + 36, l.parity, 8);
    put_le(out + 44, crc32(0, out, 44), 4);
}

bool decode_head(const uint8_t* in, Layout& l, int& role) {
    if (std::memcmp(in, "KVRS", 4) != 0 || get_le(in + 44, 4) != crc32(0, in, 44) || in[4] != 1 ||
        get_le(in + 8, 4) != kSliceBytes || get_le(in + 12, 4) != kGroupData || get_le(in + 16, 4) != kGroupsPerSegment)
        return false;
    l.meta_ecc = in[5];
    l.m = in[6];
    role = in[7];
    l.covered = get_le(in + 20, 8);
    l.data = get_le(in + 28, 8);
    l.parity = get_le(in + 36, 8);
    if (l.meta_ecc < 4 || l.meta_ecc > 7 || l.m < 1 || l.m > erasure::kMaxParity || role < 1 || role > 3) return false;
    if (l.data != (l.covered + kSliceBytes - 1) / kSliceBytes) return false;
    uint64_t want = 0;
    for (const Segment& s : segments(l.data, l.m)) want += s.groups * uint64_t(l.m);
    return want == l.parity && l.data < (uint64_t(1) << 40);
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
bool read_slice(int fd, uint64_t covered, uint64_t index, uint8_t* out) {
    const uint64_t at = index * kSliceBytes;
    const size_t n = size_t(std::min<uint64_t>(kSliceBytes, covered - at));
    std::memset(out + n, 0, kSliceBytes - n);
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

int recovery_parity(int ecc) {
    static const int kParity[8] = {0, 2, 3, 4, 6, 8, 10, 14};
    return ecc >= 0 && ecc <= 7 ? kParity[ecc] : 0;
}

bool build_recovery(int fd, uint64_t covered, int ecc, std::vector<uint8_t>& area, std::string& err) {
    Layout l;
    l.m = recovery_parity(ecc);
    l.meta_ecc = std::max(4, ecc);
    l.covered = covered;
    l.data = (covered + kSliceBytes - 1) / kSliceBytes;
    const std::vector<Segment> segs = segments(l.data, l.m);
    for (const Segment& s : segs) l.parity += s.groups * uint64_t(l.m);
    std::vector<uint32_t> crcs(l.data + l.parity);
    std::vector<uint8_t> parity(l.parity * kSliceBytes, 0);
    bool ok = true;
    for (const Segment& s : segs) {
        // Each thread makes the parity of the groups g with g % threads == t.
        const unsigned threads = unsigned(std::min<uint64_t>(workers(), s.groups));
        std::vector<char> fine(threads, 1);
        in_parallel(threads, [&](unsigned t) {
            std::vector<uint8_t> slice(kSliceBytes);
            std::vector<uint8_t*> rows(size_t(l.m));
            for (uint64_t g = t; g < s.groups; g += threads) {
                for (int i = 0; i < l.m; i++)
                    rows[size_t(i)] = parity.data() + (s.parity_first + uint64_t(i) * s.groups + g) * kSliceBytes;
                for (uint64_t j = g, pos = 0; j < s.n; j += s.groups, pos++) {
                    const uint64_t index = s.first + j;
                    if (!read_slice(fd, covered, index, slice.data())) {
                        fine[t] = 0;
                        return;
                    }
                    crcs[index] = crc32(0, slice.data(), kSliceBytes);
                    erasure::add_to_parity(slice.data(), int(pos), kSliceBytes, l.m, rows.data());
                }
            }
        });
        for (char f : fine) ok = ok && f;
    }
    if (!ok) {
        err = std::string("read back failed: ") + strerror(errno ? errno : EIO);
        return false;
    }
    for (uint64_t p = 0; p < l.parity; p++) crcs[l.data + p] = crc32(0, parity.data() + p * kSliceBytes, kSliceBytes);
    std::vector<uint8_t> meta(l.meta());
    encode_head(l, 1, meta.data());
    for (uint64_t i = 0; i < crcs.size(); i++) put_le(meta.data() + kHeadBytes + 4 * i, crcs[i], 4);
    put_le(meta.data() + meta.size() - 4, crc32(0, meta.data(), meta.size() - 4), 4);
    std::vector<uint8_t> copy1 = meta, copy2;
    protect(meta, l.meta_ecc, copy1);
    encode_head(l, 2, meta.data());
    put_le(meta.data() + meta.size() - 4, crc32(0, meta.data(), meta.size() - 4), 4);
    copy2 = meta;
    protect(meta, l.meta_ecc, copy2);
    area = std::move(copy1);
    area.insert(area.end(), parity.begin(), parity.end());
    area.insert(area.end(), copy2.begin(), copy2.end());
    uint8_t last[kHeadBytes];
    encode_head(l, 3, last);
    area.insert(area.end(), last, last + kHeadBytes);
    return true;
}

namespace {

bool read_at(FILE* f, uint64_t at, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    return fseeko(f, off_t(at), SEEK_SET) == 0 && fread(out.data(), 1, n, f) == n;
}

// The area's start from a header found at `at`.
bool area_from_head(FILE* f, uint64_t size, uint64_t at, Layout& l, uint64_t& start) {
    std::vector<uint8_t> h;
    int role = 0;
    if (!read_at(f, at, kHeadBytes, h) || !decode_head(h.data(), l, role)) return false;
    start = role == 1 ? at : role == 2 ? at - std::min(at, l.meta_copy() + l.parity * kSliceBytes)
                                       : at + kHeadBytes - std::min(at + kHeadBytes, l.size());
    return start == l.covered && start + l.size() <= size;
}

bool load_meta(FILE* f, const Layout& l, uint64_t start, std::vector<uint32_t>& crcs) {
    for (int c = 0; c < 2; c++) {
        const uint64_t at = start + (c ? l.meta_copy() + l.parity * kSliceBytes : 0);
        std::vector<uint8_t> meta, parity;
        if (!read_at(f, at, size_t(l.meta()), meta) ||
            !read_at(f, at + l.meta(), size_t(l.meta_copy() - l.meta()), parity) ||
            repair(meta, parity, l.meta_ecc) < 0 ||
            get_le(meta.data() + meta.size() - 4, 4) != crc32(0, meta.data(), meta.size() - 4))
            continue;
        crcs.resize(l.data + l.parity);
        for (uint64_t i = 0; i < crcs.size(); i++) crcs[i] = uint32_t(get_le(meta.data() + kHeadBytes + 4 * i, 4));
        return true;
    }
    return false;
}

bool search_tail(FILE* f, uint64_t size, Layout& l, uint64_t& start) {
    const uint64_t from = size > kSearchTail ? size - kSearchTail : 0;
    constexpr size_t kWindow = 1 << 20;
    std::vector<uint8_t> buf;
    for (uint64_t end = size; end > from;) {
        const uint64_t begin = end - from > kWindow ? end - kWindow : from;
        const uint64_t stop = std::min<uint64_t>(size, end + kHeadBytes);
        if (!read_at(f, begin, size_t(stop - begin), buf)) return false;
        for (size_t k = buf.size() >= 4 ? buf.size() - 3 : 0; k-- > 0;)
            if (std::memcmp(buf.data() + k, "KVRS", 4) == 0 && area_from_head(f, size, begin + k, l, start)) return true;
        end = begin;
    }
    return false;
}

}  // namespace

void check_recovery(FILE* f, uint64_t size, uint64_t at, uint64_t before, RecoveryCheck& out) {
    out = {};
    Layout l;
    uint64_t start = 0;
    const bool found = (at && area_from_head(f, size, at, l, start)) ||
                       (before >= kHeadBytes && area_from_head(f, size, before - kHeadBytes, l, start)) ||
                       (!at && !before && search_tail(f, size, l, start));
    // Both headers of the first copy and the last one may be lost with the table still sound.
    std::vector<uint32_t> crcs;
    if (!found || !load_meta(f, l, start, crcs)) return;
    out.present = true;
    out.covered = l.covered;
    out.area_end = start + l.size();
    out.data_slices = l.data;
    out.parity_slices = l.parity;
    const int fd = fileno(f);
    const uint64_t parity_at = start + l.meta_copy();
    auto parity_slice = [&](uint64_t p, uint8_t* into) {
        return pread_all(fd, parity_at + p * kSliceBytes, into, kSliceBytes) &&
               crc32(0, into, kSliceBytes) == crcs[l.data + p];
    };
    // Which data slices fail their check, in parallel.
    std::vector<char> bad(l.data, 0);
    const unsigned threads = unsigned(std::min<uint64_t>(workers(), std::max<uint64_t>(1, l.data / 64)));
    in_parallel(threads, [&](unsigned t) {
        std::vector<uint8_t> slice(kSliceBytes);
        const uint64_t per = (l.data + threads - 1) / threads;
        for (uint64_t i = t * per; i < std::min(l.data, (t + 1) * per); i++)
            bad[i] = !read_slice(fd, l.covered, i, slice.data()) || crc32(0, slice.data(), kSliceBytes) != crcs[i];
    });
    for (char b : bad) out.bad_data += uint64_t(b);
    {
        std::vector<uint8_t> slice(kSliceBytes);
        for (uint64_t p = 0; p < l.parity; p++) out.bad_parity += !parity_slice(p, slice.data());
    }
    if (!out.bad_data) return;
    for (const Segment& s : segments(l.data, l.m)) {
        for (uint64_t g = 0; g < s.groups; g++) {
            bool any = false;
            for (uint64_t j = g; j < s.n && !any; j += s.groups) any = bad[s.first + j];
            if (!any) continue;
            const int k = int((s.n - g + s.groups - 1) / s.groups);
            const size_t kn = static_cast<size_t>(k), mn = static_cast<size_t>(l.m);
            std::vector<std::vector<uint8_t>> data(kn, std::vector<uint8_t>(kSliceBytes)),
                par(mn, std::vector<uint8_t>(kSliceBytes));
            std::vector<uint8_t*> dp(kn);
            std::vector<const uint8_t*> pp(mn);
            std::unique_ptr<bool[]> lost_d(new bool[kn]), lost_p(new bool[mn]);
            int lost = 0, have = 0;
            for (int pos = 0; pos < k; pos++) {
                const uint64_t index = s.first + g + uint64_t(pos) * s.groups;
                dp[size_t(pos)] = data[size_t(pos)].data();
                lost_d[size_t(pos)] = bad[index];
                if (!bad[index] && !read_slice(fd, l.covered, index, dp[size_t(pos)])) lost_d[size_t(pos)] = true;
                lost += lost_d[size_t(pos)];
            }
            for (int i = 0; i < l.m; i++) {
                pp[size_t(i)] = par[size_t(i)].data();
                lost_p[size_t(i)] = !parity_slice(s.parity_first + uint64_t(i) * s.groups + g, par[size_t(i)].data());
                have += !lost_p[size_t(i)];
            }
            if (lost > have || !erasure::recover(k, l.m, kSliceBytes, dp.data(), lost_d.get(), pp.data(), lost_p.get()))
                continue;
            for (int pos = 0; pos < k; pos++) {
                const uint64_t index = s.first + g + uint64_t(pos) * s.groups;
                if (!bad[index] || crc32(0, dp[size_t(pos)], kSliceBytes) != crcs[index]) continue;
                const size_t n = size_t(std::min<uint64_t>(kSliceBytes, l.covered - index * kSliceBytes));
                out.slices.emplace_back(index, std::vector<uint8_t>(dp[size_t(pos)], dp[size_t(pos)] + n));
                out.rebuilt++;
            }
        }
    }
}

}  // namespace kvarn
