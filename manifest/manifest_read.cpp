#include "manifest/manifest_read.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "app/fmt.h"
#include "manifest/manifest_notes.h"
#include "manifest/start_thread.h"

namespace {

// What either way of reading found, checked the same way after.
struct Reading {
    bool failed = false;  // a read error, err its number
    int err = 0;
    HeaderDigest named = HeaderDigest::none;
    std::string_view unknown;
    bool header = false;
    size_t too_long_line = 0;
};

// Line by line through the stream reader, as standard input is read.
void read_lines(FILE* f, Manifest* m, Reading* out) {
    m->lines.max_line = kMaxManifestLine;
    m->unescaped.emplace_back();
    EntryScan scan{&kSha256Digest, &m->entries, &m->unescaped.back(), {}, false, false, {}};
    std::string_view line;
    bool first = true;
    while (read_manifest_line(m->lines, &line)) {
        if (first) {
            out->named = header_digest(line, &m->digest, &out->unknown);
            if (out->named == HeaderDigest::unknown) break;
            if (m->digest) scan.digest = m->digest;
            first = false;
        }
        scan.take(line);
    }
    for (std::string_view p : scan.excludes) m->excludes.emplace_back(p);
    out->header = scan.header;
    // A manifest read only in part would turn its lost lines into EXTRA files.
    out->failed = ferror(f) != 0;
    out->err = errno;
    if (m->lines.too_long) out->too_long_line = m->lines.count + 1;
    m->lines.f = nullptr;
}

// The regular file fd of size bytes read whole, in pieces side by side, then
// split into entries the same way. False when it is not size bytes now (it is
// being written), or holds a line too long to be a manifest's: the caller then
// reads it as a stream, which stops at such a line with little memory taken.
bool read_whole(int fd, uint64_t size, const ManifestReading& how, Manifest* m, Reading* out) {
    if (size >= uint64_t(SIZE_MAX) / 2) return false;
    const size_t n = size_t(size);
    const size_t threads = size_t(how.threads > 0 ? how.threads : std::min(8, std::max(1, platform_cpu_count())));
    const size_t count = std::max<size_t>(1, std::min(threads, n / std::max<size_t>(how.min_piece, 1)));
    m->text.reset(new char[n + 1]);
    std::vector<long> got(count, 0);
    std::vector<int> err(count, 0);
    // Read a line's most (and its LF) at a time: a read without an LF is a line
    // too long, and no piece reads on after one.
    const size_t step = kMaxManifestLine + 1;
    std::atomic<bool> too_long{false};
    run_side_by_side(count, [&](size_t k) {
        const size_t from = k * (n / count), to = k + 1 == count ? n : (k + 1) * (n / count);
        for (size_t at = from; at < to && !too_long.load(std::memory_order_relaxed);) {
            char* into = m->text.get() + at;
            long r = platform_read_file_at(fd, at, into, std::min(to - at, step));
            if (r < 0) err[k] = errno ? errno : EIO;
            if (r <= 0) break;
            if (size_t(r) == step && !memchr(into, '\n', step)) too_long.store(true);
            at += size_t(r);
            got[k] += r;
        }
    });
    if (too_long.load()) return false;
    size_t total = 0;
    for (size_t k = 0; k < count; k++) {
        if (err[k]) {
            out->failed = true;
            out->err = err[k];
            return true;
        }
        total += size_t(got[k]);
    }
    char past;
    if (total != n || platform_read_file_at(fd, n, &past, 1) != 0) return false;
    ManifestText text{&m->entries, &m->excludes, &m->unescaped, nullptr, HeaderDigest::none, {}, false, 0};
    // Room for as many lines of our own form as the file can hold (64 digits, two
    // blanks, a name and LF take at least 68 bytes), so the list is copied once.
    m->entries.reserve(std::min<size_t>(n / 68 + 1, size_t(1) << 24));
    parse_manifest_text(std::string_view(m->text.get(), n), kMaxManifestLine, int(threads), how.min_piece, &text);
    m->digest = text.digest;
    out->named = text.named;
    out->unknown = text.unknown;
    out->header = text.header;
    out->too_long_line = text.too_long_line;
    return true;
}

}  // namespace

bool read_manifest(const std::string& path, std::unique_ptr<Manifest>* out, Result& r, const ManifestReading& how) {
    bool from_stdin = path == "-";
    std::unique_ptr<Manifest> m;
    Reading got;
    if (!from_stdin && how.whole) {
        // Anything but a regular file, or one that cannot be opened so, is read as
        // a stream below, which also says why it cannot be read.
        FileStamp st;
        int fd = platform_open_file(nullptr, path, &st);
        if (fd >= 0) {
            m = std::make_unique<Manifest>(nullptr);
            if (!read_whole(fd, st.size, how, m.get(), &got)) {
                m.reset();
                got = Reading{};
            }
            platform_close_file(fd);
        }
    }
    if (!m) {
        // Untranslated on both builds: the line reader knows both endings itself.
        if (from_stdin) platform_binary_stdin();
        FILE* f = from_stdin ? stdin : platform_fopen(path, "rb");
        if (!f) {
            r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(errno)));
            r.rc = 1;
            return false;
        }
        m = std::make_unique<Manifest>(f);
        FileStatus st;
        if (!from_stdin && platform_stat(path, &st) && st.kind == FileKind::regular)
            m->entries.reserve(size_t(std::min<uint64_t>(st.size / 68 + 1, uint64_t(1) << 24)));
        read_lines(f, m.get(), &got);
        if (!from_stdin) fclose(f);
    }
    if (got.failed) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(got.err ? got.err : EIO)));
        r.rc = 1;
        return false;
    }
    // Checking every file against a digest it was not made with would call them all CHANGED.
    if (got.named == HeaderDigest::unknown) {
        r.errors.push_back(fmt("%s: the header names digest '%s', which treeseal does not know", path.c_str(),
                               std::string(got.unknown).c_str()));
        r.rc = 1;
        return false;
    }
    if (got.too_long_line) {
        r.errors.push_back(fmt("treeseal: %s: line %llu is too long", path.c_str(), (unsigned long long)got.too_long_line));
        r.rc = 1;
        return false;
    }
    // An empty file (a manifest that was never written) must not verify as a tree with no files.
    if (!got.header && m->entries.empty()) {
        r.errors.push_back(fmt("treeseal: %s: not a manifest", path.c_str()));
        r.rc = 1;
        return false;
    }
    *out = std::move(m);
    return true;
}

// Below this many entries one thread makes the table sooner than threads start.
constexpr size_t kManyEntries = size_t(1) << 15;

ListedPaths::ListedPaths(const std::vector<ManifestEntry>& entries, int threads)
    : entries_(entries), later_(entries.size()) {
    const size_t n = entries.size();
    const size_t t = threads > 0 ? size_t(threads) : n < kManyEntries ? 1 : size_t(std::min(8, platform_cpu_count()));
    std::vector<uint64_t> hashes(n);
    run_side_by_side(t, [&](size_t k) {
        for (size_t i = n * k / t; i < n * (k + 1) / t; i++) hashes[i] = std::hash<std::string_view>{}(entries[i].path);
    });
    run_side_by_side(t, [&](size_t k) {
        for (size_t shard = k; shard < std::size(shards_); shard += t) make_shard(shard, hashes);
    });
}

// Entries in their order, so the first with a path is the one kept.
void ListedPaths::make_shard(size_t shard, const std::vector<uint64_t>& hashes) {
    size_t count = 0;
    for (uint64_t h : hashes) count += (h >> kShardShift) == shard;
    size_t size = 16;
    while (size < count * 2) size *= 2;
    std::vector<Slot>& slots = shards_[shard];
    slots.resize(size);
    for (size_t i = 0; i < hashes.size(); i++) {
        const uint64_t h = hashes[i];
        if ((h >> kShardShift) != shard) continue;
        const uint32_t tag = uint32_t(h >> 32);
        size_t at = size_t(h) & (size - 1);
        for (; slots[at].entry; at = (at + 1) & (size - 1))
            if (slots[at].tag == tag && entries_[slots[at].entry - 1].path == entries_[i].path) break;
        if (slots[at].entry) {
            later_[i] = 1;
        } else {
            slots[at] = Slot{tag, uint32_t(i + 1)};
        }
    }
}
