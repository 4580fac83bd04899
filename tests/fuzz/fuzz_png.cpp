// The PNG writer: encode, then read the file back with zlib and compare.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/png_encode.h"
#include "fuzz_support.h"

namespace {

// Each byte is widened to 32 bits before its shift; a byte of 0x80 or more shifted left by 24
// would overflow a signed int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& z, size_t expect) {
    // The spare byte lets a stream that is one byte too long inflate and then fail the caller's
    // size comparison; it also keeps the buffer non-empty when expect is 0.
    std::vector<uint8_t> out(expect + 1);
    uLongf got = out.size();
    int rc = uncompress(out.data(), &got, z.data(), z.size());
    if (rc != Z_OK) fuzz::finding("zlib cannot inflate the stream: " + std::to_string(rc));
    out.resize(got);
    return out;
}

// The decoded rows (filter byte 0 each) of a PNG, checking every chunk's CRC.
std::vector<uint8_t> decode(const std::vector<uint8_t>& png, int w, int h) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || memcmp(png.data(), kSig, 8) != 0) fuzz::finding("no PNG signature");
    std::vector<uint8_t> idat;
    size_t at = 8;
    bool ihdr = false, iend = false;
    while (at < png.size() && !iend) {
        // Twelve bytes is the least a chunk takes: length, type and CRC at four each. Passing this
        // check also keeps the subtraction in the next one from wrapping.
        if (png.size() - at < 12) fuzz::finding("a cut chunk");
        const uint32_t len = be32(&png[at]);
        if (png.size() - at - 12 < len) fuzz::finding("a chunk longer than the file");
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        const uint8_t* body = &png[at + 8];
        // The CRC covers the type and the body but not the length field, hence 4 + len bytes
        // counted from the type.
        if (crc32(0, &png[at + 4], 4 + len) != be32(body + len)) fuzz::finding(type + " has a wrong CRC");
        if (type == "IHDR") {
            // Eight bits a sample, colour type 2 (RGB), then zero for the compression, filter and
            // interlace methods.
            const uint8_t want[5] = {8, 2, 0, 0, 0};
            if (len != 13 || be32(body) != uint32_t(w) || be32(body + 4) != uint32_t(h) || memcmp(body + 8, want, 5))
                fuzz::finding("IHDR does not describe the image");
            ihdr = true;
        } else if (type == "IDAT") {
            // A zlib stream may be split between IDAT chunks at any byte, so the bodies are joined
            // before inflating.
            idat.insert(idat.end(), body, body + len);
        } else if (type == "IEND") {
            iend = true;
        }
        at += 12 + len;
    }
    if (!ihdr || !iend || at != png.size()) fuzz::finding("chunks out of order or bytes after IEND");
    // The filter byte plus three bytes a pixel: a width of 2 gives rows of 7 bytes.
    const size_t row = 1 + 3 * size_t(w);
    std::vector<uint8_t> raw = inflate_all(idat, row * h), rgb;
    if (raw.size() != row * h) fuzz::finding("image data of the wrong length");
    for (int y = 0; y < h; y++) {
        if (raw[y * row] != 0) fuzz::finding("a row filter other than none");
        rgb.insert(rgb.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
    }
    return rgb;
}

}  // namespace

// Bytes 0-1: width and height less one; the rest repeats to fill the pixels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return -1;
    const int w = 1 + data[0], h = 1 + data[1];
    std::vector<uint8_t> rgb(3 * size_t(w) * h);
    // A two-byte input gives a black image, and the condition keeps the modulo from dividing by
    // zero.
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = size > 2 ? data[2 + i % (size - 2)] : 0;
    if (decode(pv_png_encode(w, h, rgb), w, h) != rgb) fuzz::finding("decoded pixels differ");
    std::vector<uint8_t> raw(data, data + size);
    if (inflate_all(pv_zlib_stored(raw), raw.size()) != raw) fuzz::finding("a stored stream inflates to other bytes");
    return 0;
}
