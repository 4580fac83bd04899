// Chooses the compression back end once, at first use, and keeps it in a
// function pointer. The portable function is the unconditional fallback.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "manifest/sha256_compress.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

using compress_fn = void (*)(uint32_t*, const uint8_t*, size_t);

struct Backend {
    const char* name;
    compress_fn fn;
};

const Backend kPortable = {"portable", sha256_compress_portable};
const Backend kShani = {"shani", sha256_compress_shani};

bool cpu_has_shani() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if (!(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_SHA) != 0;
#else
    return false;
#endif
}

const Backend* detect() { return cpu_has_shani() ? &kShani : &kPortable; }

// Honours TREESEAL_SHA256 so command-line runs can force a path; a request
// the CPU cannot serve falls back to detection.
const Backend* initial_choice() {
    const char* env = getenv("TREESEAL_SHA256");
    if (env && strcmp(env, "portable") == 0) return &kPortable;
    if (env && strcmp(env, "shani") == 0 && cpu_has_shani()) return &kShani;
    return detect();
}

std::atomic<const Backend*> g_backend{nullptr};

const Backend* current() {
    const Backend* b = g_backend.load(std::memory_order_acquire);
    if (b) return b;
    // Racing first calls all compute the same answer; one store wins.
    const Backend* chosen = initial_choice();
    const Backend* expected = nullptr;
    if (g_backend.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel)) return chosen;
    return expected;
}

}  // namespace

void sha256_compress(uint32_t state[8], const uint8_t* blocks, size_t nblocks) {
    current()->fn(state, blocks, nblocks);
}

bool sha256_shani_supported() { return cpu_has_shani(); }

bool sha256_force_backend(const char* name) {
    const Backend* b = nullptr;
    if (strcmp(name, "portable") == 0) b = &kPortable;
    else if (strcmp(name, "shani") == 0) b = cpu_has_shani() ? &kShani : nullptr;
    else if (strcmp(name, "auto") == 0) b = detect();
    if (!b) return false;
    g_backend.store(b, std::memory_order_release);
    return true;
}

bool sha256_backend_name_known(const char* name) {
    return strcmp(name, "portable") == 0 || strcmp(name, "shani") == 0 || strcmp(name, "auto") == 0;
}

const char* sha256_backend_name() { return current()->name; }
