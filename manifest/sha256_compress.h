#pragma once
// Compression back ends: identical signatures so tests can run each directly.
#include <cstddef>
#include <cstdint>

void sha256_compress_portable(uint32_t state[8], const uint8_t* blocks, size_t nblocks);
// Needs SHA, SSE4.1 and SSSE3; call only when sha256_shani_supported().
void sha256_compress_shani(uint32_t state[8], const uint8_t* blocks, size_t nblocks);
bool sha256_shani_supported();

// The back end the hashing code uses; chosen once, at first use.
// TREESEAL_SHA256=portable|shani, read at that first use, forces a path.
void sha256_compress(uint32_t state[8], const uint8_t* blocks, size_t nblocks);

// "portable", "shani" or "auto"; false (choice unchanged) for an unknown name
// or a back end this CPU cannot run.
bool sha256_force_backend(const char* name);
// Whether name is one of those names, whatever this CPU can run.
bool sha256_backend_name_known(const char* name);
const char* sha256_backend_name();
