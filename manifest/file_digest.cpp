#include <cstdio>

#include "manifest/manifest.h"
#include "manifest/sha256.h"

namespace {
constexpr size_t kReadBuffer = 65536;
static_assert(kReadBuffer % 64 == 0, "whole blocks go straight to the compression function");
}  // namespace

int hash_stream(FILE* f, char hex[65]) {
    static thread_local unsigned char buf[kReadBuffer];
    sha256_ctx c;
    sha256_init(&c);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) sha256_update(&c, buf, n);
    // A digest of part of a file must never pass for the file's.
    if (ferror(f)) return -1;
    uint8_t digest[32];
    sha256_final(&c, digest);
    sha256_hex(digest, hex);
    return 0;
}

int hash_file(const char* path, char hex[65]) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    int rc = hash_stream(f, hex);
    fclose(f);
    return rc;
}
