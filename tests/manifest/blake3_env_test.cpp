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
#include "manifest/run_environment.h"

namespace {

std::string widest() {
    std::string w = "portable";
    for (const Blake3Kernel& k : kBlake3Kernels)
        if (blake3_kernel_supported(k)) w = k.name;
    return w;
}

}  // namespace

TEST(Blake3Env, FirstUseHonoursVariable) {
    const char* env = getenv("TREESEAL_BLAKE3");
    std::string want = widest(), warning;
    if (env && *env && strcmp(env, "auto") != 0) {
        bool known = false;
        for (const Blake3Kernel& k : kBlake3Kernels) {
            if (strcmp(k.name, env) != 0) continue;
            known = true;
            if (blake3_kernel_supported(k)) want = k.name;
            else warning = "treeseal: warning: TREESEAL_BLAKE3='" + std::string(env) +
                           "' needs instructions this processor lacks; using the default";
        }
        if (!known)
            warning = "treeseal: warning: TREESEAL_BLAKE3='" + std::string(env) +
                      "' is not portable, sse41, avx2, avx512 or auto; using the default";
    }
    // Threads racing to the first use all get the one choice, and hashing says nothing.
    testing::internal::CaptureStderr();
    std::vector<std::thread> ts;
    std::vector<std::string> seen(4);
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&seen, i] {
            blake3_ctx c;
            blake3_init(&c);
            std::vector<uint8_t> in(8192, uint8_t(i));
            blake3_update(&c, in.data(), in.size());
            seen[size_t(i)] = blake3_kernel().name;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const std::string& s : seen) EXPECT_EQ(s, want) << "TREESEAL_BLAKE3=" << (env ? env : "(unset)");

    std::vector<std::string> w = manifest_environment_warnings();
    if (warning.empty()) {
        EXPECT_TRUE(w.empty()) << w.front();
    } else {
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0], warning);
    }
}
