#pragma once
#include <cstdint>
#include <vector>

// The bytes of an uncompressed truecolour PNG: rgb holds 3 * width * height bytes,
// rows top to bottom; the zlib stream uses deflate stored blocks in one IDAT chunk.
std::vector<uint8_t> pv_png_encode(int width, int height, const std::vector<uint8_t>& rgb);

// The zlib stream of raw data cut into stored blocks of at most 65535 bytes.
std::vector<uint8_t> pv_zlib_stored(const std::vector<uint8_t>& raw);
