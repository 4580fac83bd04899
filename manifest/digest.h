#pragma once
// The digests a manifest may hold, one row each. Nothing outside this table
// knows a digest's length, name or file name: a third digest is one more row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/blake3.h"
#include "manifest/sha256.h"

// Room for any row's digest and hex form (with its NUL).
constexpr size_t kDigestMaxLen = 32;
constexpr size_t kHexMaxLen = 2 * kDigestMaxLen;
constexpr size_t kHexBufLen = kHexMaxLen + 1;

union DigestState {
    sha256_ctx sha256;
    blake3_ctx blake3;
};

struct Digest {
    const char* name;          // the word of --digest
    const char* header_tag;    // "digest=..." in the header; empty: the header names none
    const char* default_file;  // the manifest's name in the folder it lists
    const char* suffix;        // a manifest named so, without a header, holds this digest
    size_t out_len;            // bytes
    size_t hex_len;            // lowercase hex digits in an entry line
    void (*init)(DigestState* s);
    void (*update)(DigestState* s, const void* data, size_t len);
    void (*final)(DigestState* s, uint8_t* out);
    uint64_t (*count)(const DigestState* s);  // bytes fed so far
    const char* (*kernel)();  // the compression code in use, for messages and benchmarks
    const char* bsd_tag;      // "TAG (name) = HASH" lines
    // Whole inputs of at most batch_max bytes may be hashed several at once
    // (0: never): n inputs, input i of lens[i] bytes at inputs[i], zero past
    // its length to the end of its last 64-byte block (one such block for an
    // empty input); out_len bytes each into out, laid end to end.
    size_t batch_max;
    void (*batch)(const uint8_t* const* inputs, const uint32_t* lens, size_t n, uint8_t* out);
};

extern const Digest kSha256Digest;  // the default, and the only one older manifests hold
extern const Digest kBlake3Digest;
extern const Digest* const kDigests[2];

// By the word of --digest; null for none.
const Digest* digest_by_name(std::string_view name);
// A manifest's digest when its header names none: by its name's suffix, else SHA-256.
const Digest& digest_for_file_name(std::string_view path);

// Lowercase hex of d.out_len bytes, NUL-terminated.
void digest_hex(const Digest& d, const uint8_t* out, char hex[kHexBufLen]);
// The digest of len bytes, in hex: for small inputs and tests.
std::string digest_hex_of(const Digest& d, const void* data, size_t len);
