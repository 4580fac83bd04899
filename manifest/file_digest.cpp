#include <atomic>
#include <cerrno>
#include <cstdio>

#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/digest.h"
#include "manifest/progress_line.h"
#include "manifest/run_stop.h"
#include "manifest/small_batch.h"
#include "manifest/stable_read.h"
#include "manifest/tree_hash.h"

namespace {

constexpr size_t kReadBuffer = 65536;
static_assert(kReadBuffer % 64 == 0, "whole blocks go straight to the compression function");

// Feeds what read_chunk returns until it gives 0, after what start holds if given;
// a negative return is a read error. With expect, a short read that brings the
// count to it ends the file without one more read: the caller's stamps taken
// before and after tell whether the file had more.
template <class ReadChunk>
int hash_chunks(const Digest& d, ReadChunk read_chunk, char hex[kHexBufLen], ProgressSlot* progress = nullptr,
                const char* path = nullptr, const DigestState* start = nullptr, const uint64_t* expect = nullptr) {
    static thread_local unsigned char buf[kReadBuffer];
    DigestState c;
    if (start) {
        c = *start;
    } else {
        d.init(&c);
    }
    // A small file is read straight into the open batch, to be hashed beside others.
    SmallBatch* batch = small_batch_current();
    if (batch && (start || &batch->digest() != &d)) batch = nullptr;
    if (batch) batch->drop(hex);
    if (batch && expect && *expect > 0 && batch->takes(size_t(*expect))) {
        const size_t want = size_t(*expect);
        unsigned char* room = batch->room(want);
        long n = read_chunk(room, want);
        if (n < 0 || manifest_stop_requested()) return -1;
        if (progress) progress->add_bytes(uint64_t(n), path);
        if (size_t(n) == want) {
            batch->add_read(want, hex);
            return 0;
        }
        // Shorter than its stamp said: the stream goes on from what came, and
        // the stamps after tell whether the file changed.
        d.update(&c, room, size_t(n));
    }
    for (;;) {
        long n = read_chunk(buf, sizeof buf);
        // A digest of part of a file must never pass for the file's.
        if (n < 0) return -1;
        if (n == 0) break;
        if (manifest_stop_requested()) return -1;
        d.update(&c, buf, size_t(n));
        if (progress) progress->add_bytes(uint64_t(n), path);
        if (expect && size_t(n) < sizeof buf && d.count(&c) == *expect) break;
    }
    uint8_t digest[kDigestMaxLen];
    d.final(&c, digest);
    digest_hex(d, digest, hex);
    return 0;
}

// Mapped reads skip the copy out of the system's cache, which is an eighth of
// the time of hashing; the pages a mapping holds count as the process's memory,
// so only a few files at a time are read so.
constexpr uint64_t kMapMin = 4 << 20;
constexpr int kMaxMapped = 4;
std::atomic<int> g_mapped{0};

// A large file through platform_read_mapped, with read_chunk as the reference path:
// for what a file grew by after its size was taken, and from the start again
// when it cannot be mapped or shrank.
template <class ReadChunk>
int hash_mapped(const Digest& d, int fd, uint64_t size, ReadChunk read_chunk, char hex[kHexBufLen],
                ProgressSlot* progress, const char* path) {
    if (g_mapped.fetch_add(1) >= kMaxMapped) {
        g_mapped--;
        return hash_chunks(d, read_chunk, hex, progress, path);
    }
    DigestState c;
    d.init(&c);
    MappedRead r = platform_read_mapped(fd, size, [&](const unsigned char* p, size_t n) {
        d.update(&c, p, n);
        if (progress) progress->add_bytes(uint64_t(n), path);
    });
    g_mapped--;
    if (r == MappedRead::done) return hash_chunks(d, read_chunk, hex, progress, path, &c);
    if (r == MappedRead::failed && !platform_rewind_file(fd)) return kHashUnreadable;
    return hash_chunks(d, read_chunk, hex, progress, path);
}

}  // namespace

int hash_stream(FILE* f, char hex[kHexBufLen], const Digest& d) {
    return hash_chunks(d, 
        [f](unsigned char* b, size_t len) -> long {
            size_t n = fread(b, 1, len, f);
            return n == 0 && ferror(f) ? -1 : long(n);
        },
        hex);
}

// Unbuffered descriptor reads: stdio's FILE would add a buffer, an fstat and a
// process-wide lock around every open and close, which hashing threads contend on.
// Only a regular file has a digest: a FIFO or a device put where a listed file
// was would block the open or never end, so neither is opened for reading.
int hash_file_at(const PlatformDir* dir, const std::string& name, char hex[kHexBufLen], ProgressSlot* progress,
                 const char* shown, const OpenedCheck& check, FileStamp* stamp_out, const Digest& d,
                 TreeHelp* help) {
    if (manifest_stop_requested()) return kHashStopped;
    FileStamp opened;
    int fd = platform_open_file(dir, name, &opened);
    if (fd < 0) return kHashUnreadable;
    const char* label = shown ? shown : name.c_str();
    auto read_chunk = [fd](unsigned char* b, size_t len) { return platform_read_file(fd, b, len); };
    uint64_t size = 0;  // as the stamp before each read found it
    bool checked = !check, skipped = false, first = true;
    auto stamp = [&](FileStamp* st) {
        // The open's own query serves as the first stamp.
        if (first) {
            *st = opened;
            first = false;
        } else if (!platform_file_stamp(fd, st)) {
            return false;
        }
        size = st->size;
        if (stamp_out) *stamp_out = *st;
        if (!checked) {
            checked = true;
            skipped = !check(*st);
            return !skipped;
        }
        return true;
    };
    int rc = read_unchanged(stamp, [&](int attempt) {
        if (attempt > 0 && !platform_rewind_file(fd)) return kHashUnreadable;
        if (help && &d == &kBlake3Digest && size >= kTreeMin) {
            TreeRead t = tree_hash_file(fd, size, help, hex, progress, label);
            if (t == TreeRead::done) return 0;
            // A piece could not be read, so it changed or fails: read it through, and the stamps decide.
            if (t == TreeRead::short_read) return hash_chunks(d, read_chunk, hex, progress, label);
        }
        return size >= kMapMin ? hash_mapped(d, fd, size, read_chunk, hex, progress, label)
                               : hash_chunks(d, read_chunk, hex, progress, label, nullptr, &size);
    });
    int err = errno;  // why a read failed, for the message
    platform_close_file(fd);
    if (rc != 0 && manifest_stop_requested()) return kHashStopped;
    errno = err;
    return skipped ? kHashSkipped : rc;
}

int hash_file(const char* path, char hex[kHexBufLen], ProgressSlot* progress, const Digest& d) {
    return hash_file_at(nullptr, path, hex, progress, path, {}, nullptr, d) == 0 ? 0 : -1;
}
