/*
 * Computes BCH parity for a block and repairs flipped bits with it. The constructor builds the
 * field's power and log tables, multiplies out the generator polynomial and derives eight
 * byte-indexed remainder tables; the const methods then only read these and work in locals and the
 * caller's buffers. Encoding is a table division whose remainder is laid out as bytes. Decoding
 * repeats the division and compares with the stored parity, and only a difference leads on to the
 * syndromes, the error locator and the search for its roots.
 */
#include "kvarn/bch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace bch {

namespace {
constexpr unsigned kPrimPoly = 0x201B;  // x^13 + x^4 + x^3 + x + 1

bool reg_bit(const uint64_t* reg, int s) { return (reg[s / 64] >> (s % 64)) & 1; }
void reg_flip(uint64_t* reg, int s) { reg[s / 64] ^= uint64_t(1) << (s % 64); }
}  // namespace

// Levels outside 0..7 give 0 like level 0. Code raises a t of 0 to 1, so a caller that wants no
// parity must not build a Code for it.
int t_for_level(int level) {
    static const int kT[8] = {0, 2, 4, 6, 8, 12, 16, 24};
    return level >= 0 && level <= 7 ? kT[level] : 0;
}

// The sum of two logs is at most 2 * (kN - 1), so with the powers stored twice mul needs no
// modulo. log_[0] has no meaning and must not be used.
Code::Code(int t) : t_(std::clamp(t, 1, kMaxT)), exp_(2 * kN + 2), log_(kN + 1) {
    unsigned x = 1;
    for (int i = 0; i < kN; i++) {
        exp_[i] = uint16_t(x);
        log_[x] = uint16_t(i);
        x <<= 1;
        // Reduces as soon as x^13 appears: 0x1000 doubles to 0x2000, which becomes 0x001B.
        if (x & (1u << kM)) x ^= kPrimPoly;
    }
    for (int i = kN; i < 2 * kN + 2; i++) exp_[i] = exp_[i - kN];

    // Generator: product of the minimal polynomials of alpha^1, alpha^3, ...
    std::vector<bool> used(kN, false);
    std::vector<uint16_t> g = {1};  // GF coefficients, low degree first
    // Even powers need no turn of their own: over GF(2) a root's square is a root of the same
    // minimal polynomial.
    for (int i = 1; i < 2 * t_; i += 2) {
        if (used[i]) continue;
        int j = i;
        // Multiplies g by (x + alpha^j) for i, 2i, 4i and so on modulo kN, until the cycle closes.
        // For i = 1 it runs 1, 2, 4 up to 4096, then 8192 % 8191 = 1: thirteen factors. Only a
        // complete cycle brings the coefficients back to 0 or 1.
        do {
            used[j] = true;
            std::vector<uint16_t> next(g.size() + 1, 0);
            for (size_t k = 0; k < g.size(); k++) {
                next[k + 1] ^= g[k];
                next[k] ^= mul(g[k], exp_[j]);
            }
            g = next;
            j = (j * 2) % kN;
        } while (j != i);
    }
    // With t = 8 there are 8 cycles of 13 factors, so r_ is 104: two words, 24 padding bits and 13
    // parity bytes.
    r_ = int(g.size()) - 1;
    gen_.resize(g.size());
    for (size_t k = 0; k < g.size(); k++) gen_[k] = uint8_t(g[k]);  // all 0 or 1
    words_ = (r_ + 63) / 64;

    // Row u is the remainder of byte u followed by r_ zero bits, found bit by bit with the
    // coefficient of x^s in bit s.
    std::vector<uint64_t> table(size_t(256) * words_, 0);
    std::vector<uint64_t> reg(words_);
    for (int u = 0; u < 256; u++) {
        std::fill(reg.begin(), reg.end(), 0);
        for (int b = 7; b >= 0; b--) {
            bool fb = ((u >> b) & 1) ^ reg_bit(reg.data(), r_ - 1);
            for (int w = words_ - 1; w >= 0; w--)
                reg[w] = (reg[w] << 1) | (w ? reg[w - 1] >> 63 : 0);
            // Drops the bit shifted out at x^r; fb already holds its effect.
            if (r_ % 64) reg[words_ - 1] &= (uint64_t(1) << (r_ % 64)) - 1;
            if (fb)
                for (int s = 0; s < r_; s++)
                    if (gen_[s]) reg_flip(reg.data(), s);
        }
        std::copy(reg.begin(), reg.end(), table.begin() + size_t(u) * words_);
    }
    // Moving the rows up by pad_ puts the coefficient of x^(r-1) in the highest bit, so the next
    // byte to divide meets the top byte of the register whatever r_ is.
    pad_ = words_ * 64 - r_;
    const size_t rows = size_t(256) * words_;
    slices_.assign(8 * rows, 0);
    for (int u = 0; u < 256; u++) {
        const uint64_t* row = &table[size_t(u) * words_];
        uint64_t* dst = &slices_[size_t(u) * words_];
        for (int w = 0; w < words_; w++)
            dst[w] = pad_ ? (row[w] << pad_) | (w ? row[w - 1] >> (64 - pad_) : 0) : row[w];
    }
    // A byte followed by k zero bytes: the row of k - 1, fed one more zero byte.
    for (size_t k = 1; k < 8; k++)
        for (int u = 0; u < 256; u++) {
            const uint64_t* prev = &slices_[(k - 1) * rows + size_t(u) * words_];
            uint64_t* dst = &slices_[k * rows + size_t(u) * words_];
            // The shift pushes out the top byte of the previous row; its own remainder from table
            // 0 is added back.
            const uint64_t* fold = &slices_[size_t(prev[words_ - 1] >> 56) * words_];
            for (int w = 0; w < words_; w++) dst[w] = ((prev[w] << 8) | (w ? prev[w - 1] >> 56 : 0)) ^ fold[w];
        }
}

uint16_t Code::mul(uint16_t a, uint16_t b) const {
    if (!a || !b) return 0;
    return exp_[log_[a] + log_[b]];
}

namespace {
uint64_t load_be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

// The division with the register top-aligned in W words (the coefficient of
// x^(r-1) in the highest bit), eight bytes at a time: the register's top 64
// bits and the next eight bytes give one row from each of the eight tables.
template <int W>
void remainder_words(const uint64_t* slices, const uint8_t* data, size_t len, uint64_t* out) {
    constexpr size_t kRows = size_t(256) * W;
    uint64_t reg[W] = {};
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const uint64_t top = reg[W - 1] ^ load_be64(data + i);
        for (int w = W - 1; w > 0; w--) reg[w] = reg[w - 1];
        reg[0] = 0;
        for (int k = 0; k < 8; k++) {
            // Byte k of top still has k bytes of this group behind it, so it takes table k: the
            // last byte read is byte 0 and uses table 0.
            const uint64_t* row = slices + k * kRows + size_t((top >> (8 * k)) & 0xff) * W;
            for (int w = 0; w < W; w++) reg[w] ^= row[w];
        }
    }
    // The last one to seven bytes go singly through table 0.
    for (; i < len; i++) {
        const unsigned u = unsigned(reg[W - 1] >> 56) ^ data[i];
        for (int w = W - 1; w > 0; w--) reg[w] = (reg[w] << 8) | (reg[w - 1] >> 56);
        reg[0] <<= 8;
        const uint64_t* row = slices + size_t(u) * W;
        for (int w = 0; w < W; w++) reg[w] ^= row[w];
    }
    for (int w = 0; w < W; w++) out[w] = reg[w];
}
}  // namespace

// Register = (x^r * D(x)) mod g; data bytes are fed most significant bit first.
void Code::remainder(const uint8_t* data, size_t len, uint64_t* aligned) const {
    // A fixed word count per instance lets the inner loops be unrolled. The clamp on t keeps r_ at
    // 312 bits or less, so five words suffice for the default.
    switch (words_) {
        case 1: return remainder_words<1>(slices_.data(), data, len, aligned);
        case 2: return remainder_words<2>(slices_.data(), data, len, aligned);
        case 3: return remainder_words<3>(slices_.data(), data, len, aligned);
        case 4: return remainder_words<4>(slices_.data(), data, len, aligned);
        default: return remainder_words<5>(slices_.data(), data, len, aligned);
    }
}

void Code::aligned_to_parity(const uint64_t* aligned, uint8_t* parity) const {
    for (size_t i = 0; i < parity_bytes(); i++)
        parity[i] = uint8_t(aligned[words_ - 1 - int(i / 8)] >> (56 - 8 * (i % 8)));
}

// Padding bits after the last parity bit are not read.
void Code::aligned_from_parity(const uint8_t* parity, uint64_t* aligned) const {
    std::fill(aligned, aligned + words_, 0);
    for (size_t i = 0; i < parity_bytes(); i++)
        aligned[words_ - 1 - int(i / 8)] |= uint64_t(parity[i]) << (56 - 8 * (i % 8));
    if (pad_) aligned[0] &= ~((uint64_t(1) << pad_) - 1);
}

void Code::encode(const uint8_t* data, size_t len, uint8_t* parity) const {
    uint64_t reg[kMaxWords];
    remainder(data, len, reg);
    aligned_to_parity(reg, parity);
}

void Code::encode_reference(const uint8_t* data, size_t len, uint8_t* parity) const {
    std::vector<uint8_t> reg(r_, 0);  // reg[s] is the coefficient of x^s
    for (size_t i = 0; i < len; i++)
        for (int b = 7; b >= 0; b--) {
            uint8_t fb = uint8_t(((data[i] >> b) & 1) ^ reg[r_ - 1]);
            for (int s = r_ - 1; s > 0; s--) reg[s] = uint8_t(reg[s - 1] ^ (fb & gen_[s]));
            reg[0] = uint8_t(fb & gen_[0]);
        }
    std::memset(parity, 0, parity_bytes());
    for (int i = 0; i < r_; i++)
        if (reg[r_ - 1 - i]) parity[i / 8] |= uint8_t(0x80 >> (i % 8));
}

int Code::decode(uint8_t* data, size_t len, uint8_t* parity) const {
    uint64_t diff[kMaxWords], got[kMaxWords];
    remainder(data, len, diff);
    aligned_from_parity(parity, got);
    bool any = false;
    for (int w = 0; w < words_; w++) {
        diff[w] ^= got[w];
        any |= diff[w] != 0;
    }
    if (!any) return 0;  // the sound block: nothing more to compute
    uint64_t e[kMaxWords];
    // Back to the low-aligned form, where bit d is the coefficient of x^d.
    for (int w = 0; w < words_; w++)
        e[w] = pad_ ? (diff[w] >> pad_) | (w + 1 < words_ ? diff[w + 1] << (64 - pad_) : 0) : diff[w];

    // The received word's syndromes equal those of its remainder modulo g.
    std::array<uint16_t, 2 * kMaxT + 1> s{};
    for (int j = 1; j <= 2 * t_; j += 2) {
        uint16_t acc = 0;
        for (int d = 0; d < r_; d++)
            if (reg_bit(e, d)) acc ^= exp_[(size_t(j) * d) % kN];
        s[j] = acc;
    }
    // In a binary code syndrome 2j is the square of syndrome j. Going upwards, s[4] finds s[2]
    // ready.
    for (int j = 2; j <= 2 * t_; j += 2) s[j] = mul(s[j / 2], s[j / 2]);

    // Berlekamp-Massey.
    const size_t n_lam = size_t(2 * t_ + 2);
    std::array<uint16_t, 2 * kMaxT + 2> lam{}, b{}, tmp{};
    lam[0] = b[0] = 1;
    int l = 0, shift = 1;
    uint16_t bd = 1;
    // lam is the locator so far and l its length; b and bd are the locator and discrepancy from
    // before the last growth, shift the steps since. A single flip at position p gives s[1] =
    // alpha^p, so the first round makes lam = 1 + alpha^p x with l = 1, and the later
    // discrepancies are zero.
    for (int k = 0; k < 2 * t_; k++) {
        uint16_t d = s[k + 1];
        for (int i = 1; i <= l; i++) d ^= mul(lam[i], s[k + 1 - i]);
        if (!d) {
            shift++;
            continue;
        }
        uint16_t coef = exp_[(log_[d] + kN - log_[bd]) % kN];
        tmp = lam;
        for (size_t i = 0; i + shift < n_lam; i++) lam[i + shift] ^= mul(coef, b[i]);
        if (2 * l <= k) {
            l = k + 1 - l;
            b = tmp;
            bd = d;
            shift = 1;
        } else {
            shift++;
        }
    }
    if (l > t_) return -1;

    // Chien search over the positions this shortened block really has.
    const int n_used = r_ + int(len) * 8;
    std::array<int, kMaxT + 1> roots;
    int found = 0;
    for (int pos = 0; pos < n_used && found <= l; pos++) {
        uint16_t sum = 0;
        // Evaluates lam at alpha^-pos; a zero sum marks pos as flipped. The exponent is taken as
        // kN - pos to stay positive.
        for (int i = 0; i <= l; i++)
            if (lam[i]) sum ^= exp_[(log_[lam[i]] + size_t(kN - pos % kN) * i) % kN];
        if (!sum) roots[size_t(found++)] = pos;
    }
    // Too few roots means that the locator does not describe flips within this block. Nothing has
    // been changed yet, so data and parity return as they came.
    if (found != l) return -1;
    for (int k = 0; k < found; k++) {
        const int pos = roots[size_t(k)];
        if (pos < r_) {
            int i = r_ - 1 - pos;
            parity[i / 8] ^= uint8_t(0x80 >> (i % 8));
        } else {
            // Position r_ is the last data bit and the highest position the first: with 512 bytes
            // and r_ = 104, position 104 is the lowest bit of byte 511 and 4199 the highest bit of
            // byte 0.
            size_t q = size_t(int(len) * 8 - 1 - (pos - r_));
            data[q / 8] ^= uint8_t(0x80 >> (q % 8));
        }
    }
    return l;
}

}  // namespace bch
