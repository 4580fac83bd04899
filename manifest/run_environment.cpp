/*
 * Checks the tuning variables up front, so that a mistyped value brings a warning instead of being
 * dropped silently. Each check only reads the environment and builds text; nothing here applies a
 * setting.
 */
#include "manifest/run_environment.h"

#include <climits>
#include <cstdlib>

#include "app/fmt.h"
#include "manifest/blake3_kernels.h"
#include "manifest/sha256_compress.h"

bool parse_thread_count(const char* text, int* out) {
    // Text without digits fails on its first character, so signs and spaces are refused; leading
    // zeros pass, as in "007" for 7.
    long long n = 0;
    if (!*text) return false;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        // Testing after each digit keeps n small enough that the next n * 10 + 9 cannot overflow:
        // "2147483648" is refused at its last digit. *out is written only on success.
        if (n > INT_MAX) return false;
    }
    if (n < 1) return false;
    *out = int(n);
    return true;
}

std::vector<std::string> manifest_environment_warnings() {
    std::vector<std::string> w;
    int n = 0;
    const char* threads = getenv("TREESEAL_THREADS");
    // n only receives the parsed value; the verdict is all that counts here.
    if (threads && *threads && !parse_thread_count(threads, &n))
        w.push_back(fmt("treeseal: warning: TREESEAL_THREADS='%s' is not a number of threads (1 or more); "
                        "using the default",
                        threads));
    const char* sha = getenv("TREESEAL_SHA256");
    if (sha && *sha && !sha256_backend_name_known(sha))
        w.push_back(fmt("treeseal: warning: TREESEAL_SHA256='%s' is not portable, shani or auto; using the default",
                        sha));
    const char* b3 = getenv("TREESEAL_BLAKE3");
    if (b3 && *b3 && !blake3_kernel_name_known(b3))
        w.push_back(fmt("treeseal: warning: TREESEAL_BLAKE3='%s' is not portable, sse41, avx2, avx512 or auto; "
                        "using the default",
                        b3));
    else if (b3 && *b3 && !blake3_kernel_name_runs(b3))
        w.push_back(fmt("treeseal: warning: TREESEAL_BLAKE3='%s' needs instructions this processor lacks; "
                        "using the default",
                        b3));
    return w;
}
