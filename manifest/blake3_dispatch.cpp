// Chooses the kernel once, at first use. The portable one is the
// unconditional fallback.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "manifest/blake3_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

const Blake3Kernel kBlake3Kernels[4] = {
    {"portable", blake3_many_portable, 1, blake3_nodes_portable},
    {"sse41", blake3_many_sse41, 4, blake3_nodes_portable},
    {"avx2", blake3_many_avx2, 8, blake3_nodes_avx2},
    {"avx512", blake3_many_avx512, 32, blake3_nodes_avx512},
};

namespace {

struct Features {
    bool sse41 = false, avx2 = false, avx512 = false;
};

#if defined(__x86_64__) || defined(__i386__)
// Which register states the system saves on a switch (XCR0); without them the
// wide registers cannot be used even where the CPU has them.
uint64_t saved_states() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t(hi) << 32 | lo;
}

Features detect() {
    Features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.sse41 = (c & bit_SSSE3) && (c & bit_SSE4_1);
    bool osxsave = (c & bit_OSXSAVE) && (c & bit_AVX);
    if (!osxsave || __get_cpuid_max(0, nullptr) < 7) return f;
    uint64_t xcr0 = saved_states();
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = f.sse41 && (xcr0 & 0x6) == 0x6 && (b & bit_AVX2);
    // Opmask and both halves of the upper sixteen registers besides SSE/AVX.
    f.avx512 = f.avx2 && (xcr0 & 0xE6) == 0xE6 && (b & bit_AVX512F);
    return f;
}
#else
Features detect() { return {}; }
#endif

const Features& features() {
    static const Features f = detect();
    return f;
}

const Blake3Kernel* widest() {
    for (int i = 3; i > 0; i--)
        if (blake3_kernel_supported(kBlake3Kernels[i])) return &kBlake3Kernels[i];
    return &kBlake3Kernels[0];
}

const Blake3Kernel* by_name(const char* name) {
    for (const Blake3Kernel& k : kBlake3Kernels)
        if (strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

// TREESEAL_BLAKE3 read once; a value that cannot be honoured gives the widest
// (the console runner names it, through manifest_environment_warnings).
const Blake3Kernel* initial_choice() {
    const char* env = getenv("TREESEAL_BLAKE3");
    const Blake3Kernel* k = env && *env && strcmp(env, "auto") != 0 ? by_name(env) : nullptr;
    return k && blake3_kernel_supported(*k) ? k : widest();
}

std::atomic<const Blake3Kernel*> g_forced{nullptr};

}  // namespace

bool blake3_kernel_supported(const Blake3Kernel& k) {
    const Features& f = features();
    if (k.many == blake3_many_sse41) return f.sse41;
    if (k.many == blake3_many_avx2) return f.avx2;
    if (k.many == blake3_many_avx512) return f.avx512;
    return true;
}

const Blake3Kernel& blake3_kernel() {
    // A function-local static is set up once even when threads race to it.
    static const Blake3Kernel* chosen = initial_choice();
    const Blake3Kernel* forced = g_forced.load(std::memory_order_acquire);
    return forced ? *forced : *chosen;
}

bool blake3_force_kernel(const char* name) {
    const Blake3Kernel* k = strcmp(name, "auto") == 0 ? widest() : by_name(name);
    if (!k || !blake3_kernel_supported(*k)) return false;
    blake3_kernel();  // the environment's choice is made first, so it cannot later undo this
    g_forced.store(k, std::memory_order_release);
    return true;
}

bool blake3_kernel_name_known(const char* name) { return strcmp(name, "auto") == 0 || by_name(name) != nullptr; }

bool blake3_kernel_name_runs(const char* name) {
    if (strcmp(name, "auto") == 0) return true;
    const Blake3Kernel* k = by_name(name);
    return k && blake3_kernel_supported(*k);
}
