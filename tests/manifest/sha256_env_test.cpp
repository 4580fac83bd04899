// TREESEAL_SHA256 picks the back end at first use. ctest runs this program
// with the variable unset, "portable" and "shani"; nothing may hash before the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "manifest/sha256.h"
#include "manifest/sha256_compress.h"

TEST(Sha256Env, FirstUseHonoursVariable) {
    const char* env = getenv("TREESEAL_SHA256");
    std::string want = sha256_shani_supported() ? "shani" : "portable";
    if (env && std::string(env) == "portable") want = "portable";
    if (env && std::string(env) == "shani" && !sha256_shani_supported())
        printf("note: this CPU lacks SHA-NI; TREESEAL_SHA256=shani falls back to portable\n");

    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, "abc", 3);
    uint8_t out[32];
    sha256_final(&c, out);
    char hex[65];
    sha256_hex(out, hex);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_backend_name(), want) << "TREESEAL_SHA256=" << (env ? env : "(unset)");
}
