// One core's BLAKE3 rate for each kernel, on bytes in memory: what bench/
// sets beside b3sum's one-thread rate. Not a test.
//   blake3_speed [MiB [kernel...]]   prints "kernel GB/s" per line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "manifest/blake3.h"
#include "manifest/blake3_kernels.h"

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(atol(argv[1])) : 256;
    std::vector<uint8_t> data(mib << 20);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 2654435761u >> 24);
    std::vector<std::string> names;
    for (int i = 2; i < argc; i++) names.push_back(argv[i]);
    if (names.empty())
        for (const Blake3Kernel& k : kBlake3Kernels) names.push_back(k.name);
    for (const std::string& name : names) {
        if (!blake3_force_kernel(name.c_str())) {
            printf("%s unsupported\n", name.c_str());
            continue;
        }
        double best = 1e9;
        uint8_t out[kBlake3OutLen];
        for (int run = 0; run < 3; run++) {
            auto t0 = std::chrono::steady_clock::now();
            blake3_ctx c;
            blake3_init(&c);
            // The file path's read size, so the figure is the one hashing sees.
            for (size_t off = 0; off < data.size(); off += 1 << 20) blake3_update(&c, data.data() + off, 1 << 20);
            blake3_final(&c, out);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (s < best) best = s;
        }
        printf("%s %.2f\n", name.c_str(), double(data.size()) / best / 1e9);
    }
    return 0;
}
