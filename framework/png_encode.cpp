/*
 * Builds a whole PNG in memory from packed RGB bytes. pv_png_encode puts a filter byte before each
 * row, has pv_zlib_stored wrap the rows, and places the result between the header and end chunks.
 * Nothing is compressed, so the output is slightly larger than the pixels. Sizes are taken as
 * given here; pv_write_png_rgb checks them before it calls in.
 */
#include "framework/png_encode.h"

#include <cstring>

#include "framework/png_checksums.h"

static void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

static void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so it starts from here.
    size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, pv_crc32(out.data() + type_at, 4 + data.size()));
}

std::vector<uint8_t> pv_zlib_stored(const std::vector<uint8_t>& raw) {
    const size_t kMaxBlock = 65535;
    std::vector<uint8_t> z;
    // Two header bytes, five per block and four for the checksum: 70000 raw bytes make two blocks
    // and 70016 bytes in all.
    z.reserve(2 + raw.size() + 5 * (raw.size() / kMaxBlock + 1) + 4);
    z.push_back(0x78);
    z.push_back(0x01);
    size_t pos = 0;
    // The test comes last so that empty input still yields one final block of length 0.
    do {
        size_t left = raw.size() - pos;
        size_t len = left < kMaxBlock ? left : kMaxBlock;
        // Bit 0 marks the last block; the other bits stay zero, which selects the stored type.
        z.push_back(left <= kMaxBlock ? 1 : 0);
        z.push_back(static_cast<uint8_t>(len));
        z.push_back(static_cast<uint8_t>(len >> 8));
        // The complement of the length follows it, both low byte first, unlike the big-endian
        // numbers around them.
        z.push_back(static_cast<uint8_t>(~len));
        z.push_back(static_cast<uint8_t>(~len >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + len);
        pos += len;
    } while (pos < raw.size());
    put_be32(z, pv_adler32(raw.data(), raw.size()));
    return z;
}

std::vector<uint8_t> pv_png_encode(int width, int height, const std::vector<uint8_t>& rgb) {
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> png(kSignature, kSignature + 8);

    std::vector<uint8_t> ihdr;
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr, static_cast<uint32_t>(height));
    const uint8_t rest[5] = {8, 2, 0, 0, 0};  // depth 8, RGB, deflate, no filter, no interlace
    ihdr.insert(ihdr.end(), rest, rest + 5);
    put_chunk(png, "IHDR", ihdr);

    size_t row = 3 * static_cast<size_t>(width);
    std::vector<uint8_t> raw(static_cast<size_t>(height) * (1 + row));
    for (int y = 0; y < height; ++y) {
        uint8_t* dst = raw.data() + static_cast<size_t>(y) * (1 + row);
        // Filter type 0: the row's bytes stand as they are.
        dst[0] = 0;
        std::memcpy(dst + 1, rgb.data() + static_cast<size_t>(y) * row, row);
    }
    put_chunk(png, "IDAT", pv_zlib_stored(raw));
    put_chunk(png, "IEND", {});
    return png;
}
