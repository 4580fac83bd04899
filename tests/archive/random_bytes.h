#pragma once
// Seeded test data for the kvarn unit tests, one byte a draw (the cases'
// seeds and damage counts were chosen with these bytes).
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> random_bytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}
