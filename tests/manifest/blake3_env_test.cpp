// TREESEAL_BLAKE3 picks the kernel at first use. ctest runs this program with
// the variable unset, set to each kernel and set to a value that names none;
// nothing may hash before the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "manifest/blake3.h"
#include "manifest/blake3_kernels.h"

namespace {

std::string widest() {
    std::string w = "portable";
    for (const Blake3Kernel& k : kBlake3Kernels)
        if (blake3_kernel_supported(k)) w = k.name;
    return w;
}

}  // namespace

TEST(Blake3Env, FirstUseHonoursVariableAndWarnsOnce) {
    const char* env = getenv("TREESEAL_BLAKE3");
    std::string want = widest();
    bool warn = false;
    if (env && *env) {
        bool known = false;
        for (const Blake3Kernel& k : kBlake3Kernels) {
            if (strcmp(k.name, env) != 0) continue;
            known = true;
            if (blake3_kernel_supported(k)) want = k.name;
            else warn = true;
        }
        if (!known) warn = true;
    }
    // Threads racing to the first use still give one warning.
    testing::internal::CaptureStderr();
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++)
        ts.emplace_back([] {
            blake3_ctx c;
            blake3_init(&c);
            blake3_update(&c, "abc", 3);
        });
    for (auto& t : ts) t.join();
    std::string err = testing::internal::GetCapturedStderr();

    blake3_ctx c;
    blake3_init(&c);
    uint8_t out[kBlake3OutLen];
    blake3_final(&c, out);
    EXPECT_EQ(out[0], 0xaf);
    EXPECT_EQ(blake3_kernel().name, want) << "TREESEAL_BLAKE3=" << (env ? env : "(unset)");
    if (warn) {
        EXPECT_EQ(err, "treeseal: TREESEAL_BLAKE3=" + std::string(env) +
                           (strcmp(env, "bogus") == 0 ? " is not one of portable, sse41, avx2, avx512; using "
                                                      : ": this processor cannot run it; using ") +
                           want + "\n");
    } else {
        EXPECT_EQ(err, "");
    }
}
