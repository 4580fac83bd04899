#include <cstdio>

#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/progress_line.h"
#include "manifest/sha256.h"
#include "manifest/stable_read.h"

namespace {

constexpr size_t kReadBuffer = 65536;
static_assert(kReadBuffer % 64 == 0, "whole blocks go straight to the compression function");

// Feeds what read_chunk returns until it gives 0; a negative return is a read error.
template <class ReadChunk>
int hash_chunks(ReadChunk read_chunk, char hex[65], ProgressSlot* progress = nullptr, const char* path = nullptr) {
    static thread_local unsigned char buf[kReadBuffer];
    sha256_ctx c;
    sha256_init(&c);
    for (;;) {
        long n = read_chunk(buf, sizeof buf);
        // A digest of part of a file must never pass for the file's.
        if (n < 0) return -1;
        if (n == 0) break;
        sha256_update(&c, buf, size_t(n));
        if (progress) progress->add_bytes(uint64_t(n), path);
    }
    uint8_t digest[32];
    sha256_final(&c, digest);
    sha256_hex(digest, hex);
    return 0;
}

}  // namespace

int hash_stream(FILE* f, char hex[65]) {
    return hash_chunks(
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
int hash_file_at(const PlatformDir* dir, const std::string& name, char hex[65], ProgressSlot* progress,
                 const char* shown) {
    int fd = platform_open_file(dir, name);
    if (fd < 0) return kHashUnreadable;
    int rc = read_unchanged([fd](FileStamp* st) { return platform_file_stamp(fd, st); },
                            [&](int attempt) {
                                if (attempt > 0 && !platform_rewind_file(fd)) return kHashUnreadable;
                                return hash_chunks([fd](unsigned char* b, size_t len) {
                                    return platform_read_file(fd, b, len);
                                }, hex, progress, shown ? shown : name.c_str());
                            });
    platform_close_file(fd);
    return rc;
}

int hash_file(const char* path, char hex[65], ProgressSlot* progress) {
    return hash_file_at(nullptr, path, hex, progress, path) == 0 ? 0 : -1;
}
