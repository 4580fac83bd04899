#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A systematic Reed-Solomon erasure code over GF(2^8): k data slices and m
// parity slices of equal length, parity row i the sum over data slices j of
// C[i][j] * slice j, with the Cauchy matrix C[i][j] = 1 / (i + (kMaxParity + j)).
// Every square part of a Cauchy matrix is invertible, so any k of the k + m
// slices give back the rest.
namespace erasure {

constexpr int kMaxParity = 32;
constexpr int kMaxData = 256 - kMaxParity;

uint8_t coefficient(int row, int column);

// parity (m slices of len bytes, zeroed by the caller) accumulates slice j.
void add_to_parity(const uint8_t* slice, int j, size_t len, int m, uint8_t* const* parity);

// data[j] and parity[i] point at slices of len bytes; lost_data[j] and
// lost_parity[i] say which are missing. Fills every lost data slice and
// returns true when at most as many data slices are lost as parity slices
// are there; otherwise touches nothing.
bool recover(int k, int m, size_t len, uint8_t* const* data, const bool* lost_data, const uint8_t* const* parity,
             const bool* lost_parity);

}  // namespace erasure
