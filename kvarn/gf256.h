#pragma once
#include <cstddef>
#include <cstdint>

// Arithmetic in GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11d)
// and generator 2, for the erasure code across slices.
namespace gf256 {

uint8_t mul(uint8_t a, uint8_t b);
uint8_t inv(uint8_t a);  // a != 0

// dst[i] ^= c * src[i]; one table row per call.
void mul_add(uint8_t c, const uint8_t* src, uint8_t* dst, size_t n);
// The same through mul() byte by byte: the reference the row path is tested against.
void mul_add_reference(uint8_t c, const uint8_t* src, uint8_t* dst, size_t n);

}  // namespace gf256
