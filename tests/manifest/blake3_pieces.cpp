// Test helper: BLAKE3 of a file through every kernel this CPU runs, the file
// fed whole and in odd pieces, one line each: "KERNEL PIECES HEX". The
// oracle test compares every line with b3sum.
//   blake3_pieces FILE [PIECE,PIECE,...]...   (no split lists: whole only)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "manifest/blake3.h"
#include "manifest/blake3_kernels.h"

namespace {

std::vector<size_t> parse_split(const char* s) {
    std::vector<size_t> out;
    for (char* end; *s; s = *end ? end + 1 : end) out.push_back(size_t(strtoull(s, &end, 10)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: blake3_pieces FILE [PIECE,PIECE,...]...\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    fclose(f);
    std::vector<std::string> splits = {"whole"};
    for (int i = 2; i < argc; i++) splits.push_back(argv[i]);
    for (const Blake3Kernel& k : kBlake3Kernels) {
        if (!blake3_force_kernel(k.name)) {
            printf("%s unsupported\n", k.name);
            continue;
        }
        for (const std::string& split : splits) {
            std::vector<size_t> pieces = split == "whole" ? std::vector<size_t>{} : parse_split(split.c_str());
            blake3_ctx c;
            blake3_init(&c);
            if (pieces.empty()) {
                blake3_update(&c, data.data(), data.size());
            } else {
                for (size_t off = 0, i = 0; off < data.size(); i++) {
                    size_t n = pieces[i % pieces.size()];
                    if (n > data.size() - off) n = data.size() - off;
                    blake3_update(&c, data.data() + off, n);
                    off += n;
                }
            }
            uint8_t out[kBlake3OutLen];
            blake3_final(&c, out);
            printf("%s %s ", k.name, split.c_str());
            for (uint8_t b : out) printf("%02x", b);
            printf("\n");
        }
    }
    return 0;
}
