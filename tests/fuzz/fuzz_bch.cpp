// The BCH decoder: any block and parity must decode to a codeword or be refused,
// and a clean codeword with up to t flipped bits must come back whole.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "kvarn/bch.h"

namespace {

const bch::Code& code_for(int level) {
    static std::unique_ptr<bch::Code> codes[8];
    if (!codes[level]) codes[level] = std::make_unique<bch::Code>(bch::t_for_level(level));
    return *codes[level];
}

void check_any_block(const bch::Code& c, std::vector<uint8_t> d, std::vector<uint8_t> p) {
    const int fixed = c.decode(d.data(), d.size(), p.data());
    if (fixed < -1 || fixed > c.t()) fuzz::finding("decode reported " + std::to_string(fixed));
    if (fixed < 0) return;
    std::vector<uint8_t> again(c.parity_bytes());
    c.encode(d.data(), d.size(), again.data());
    if (again != p) fuzz::finding("a decoded block is not a codeword");
}

void check_flips(const bch::Code& c, const std::vector<uint8_t>& d, const uint8_t* picks, size_t n) {
    std::vector<uint8_t> p(c.parity_bytes()), ref(c.parity_bytes());
    c.encode(d.data(), d.size(), p.data());
    // The bit-at-a-time reference is slow; short blocks reach every table path.
    if (d.size() <= 64) {
        c.encode_reference(d.data(), d.size(), ref.data());
        if (p != ref) fuzz::finding("table and reference parity differ");
    }
    // Whole bytes only: the last parity byte may hold padding bits.
    const size_t bits = d.size() * 8 + size_t(c.parity_bits() / 8) * 8;
    std::set<size_t> flips;
    for (size_t i = 0; i + 1 < n && int(flips.size()) < c.t(); i += 2) flips.insert((picks[i] | picks[i + 1] << 8) % bits);
    std::vector<uint8_t> dd = d, pp = p;
    for (size_t b : flips) {
        uint8_t* at = b < d.size() * 8 ? &dd[b / 8] : &pp[b / 8 - d.size()];
        *at ^= uint8_t(1u << (b % 8));
    }
    const int fixed = c.decode(dd.data(), dd.size(), pp.data());
    if (fixed != int(flips.size()) || dd != d || pp != p)
        fuzz::finding("flipped " + std::to_string(flips.size()) + " bits, decode said " + std::to_string(fixed));
}

}  // namespace

// Byte 0: ecc level and data length; then the data, then parity or flip positions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return -1;
    const bch::Code& c = code_for(1 + data[0] % 7);
    const size_t len = std::min<size_t>({size_t(1 + data[1]) * 2 + (data[0] >> 3), size - 2, bch::kBlockBytes});
    if (len == 0) return -1;
    std::vector<uint8_t> d(data + 2, data + 2 + len);
    const uint8_t* rest = data + 2 + len;
    const size_t rest_n = size - 2 - len;
    std::vector<uint8_t> p(c.parity_bytes(), 0);
    std::memcpy(p.data(), rest, std::min(rest_n, p.size()));
    if (c.parity_bits() % 8) p.back() &= uint8_t(0xff << (8 - c.parity_bits() % 8));  // padding reads as zero
    check_any_block(c, d, p);
    check_flips(c, d, rest, rest_n);
    return 0;
}
