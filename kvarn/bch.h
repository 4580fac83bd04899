#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Binary BCH code over GF(2^13), shortened to blocks of at most kBlockBytes
// data bytes, correcting up to t flipped bits per block (data and parity).
namespace bch {

constexpr int kM = 13;
constexpr int kN = (1 << kM) - 1;
constexpr size_t kBlockBytes = 512;
constexpr int kMaxT = 24;  // the strongest level's; registers are at most five words

class Code {
public:
    explicit Code(int t);
    int t() const { return t_; }
    int parity_bits() const { return r_; }
    size_t parity_bytes() const { return (size_t(r_) + 7) / 8; }

    // Parity of data[0..len) (len <= kBlockBytes) into parity_bytes() bytes.
    void encode(const uint8_t* data, size_t len, uint8_t* parity) const;
    // Bit-at-a-time division; the reference the table path is tested against.
    void encode_reference(const uint8_t* data, size_t len, uint8_t* parity) const;
    // Repairs data and parity in place. Returns the number of flipped bits
    // corrected, or -1 when the block is damaged beyond repair.
    int decode(uint8_t* data, size_t len, uint8_t* parity) const;

private:
    static constexpr int kMaxWords = 5;
    int t_, r_, words_, pad_ = 0;
    std::vector<uint16_t> exp_, log_;
    std::vector<uint8_t> gen_;  // generator coefficients, degree 0..r
    // Eight tables of 256 registers of words_ words, top-aligned (shifted up
    // by pad_ bits): table k holds the remainder of a byte followed by k zero bytes.
    std::vector<uint64_t> slices_;

    // The remainder top-aligned: read from its top word down, its bytes are
    // the parity bytes (padding bits zero).
    void remainder(const uint8_t* data, size_t len, uint64_t* aligned) const;
    void aligned_from_parity(const uint8_t* parity, uint64_t* aligned) const;
    void aligned_to_parity(const uint64_t* aligned, uint8_t* parity) const;
    uint16_t mul(uint16_t a, uint16_t b) const;
};

// Correction strength of ecc levels 1..7 (0 means no parity).
int t_for_level(int level);

}  // namespace bch
