// Writes PNG files of a known pattern, for an independent decoder to check.
// usage: png_fixture OUT.png WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/png_writer.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: png_fixture OUT.png WIDTH HEIGHT\n");
        return 2;
    }
    int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[3 * (static_cast<size_t>(y) * w + x) + c] = static_cast<uint8_t>((x * 7 + y * 13 + c * 101) ^ (x >> 8));
    std::string err;
    if (!pv_write_png_rgb(argv[1], w, h, rgb, err)) {
        std::fprintf(stderr, "error: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
