#pragma once
// Test data from a seeded generator, four bytes a draw: the fixtures' megabytes
// cost little even in the sanitizer builds, where a draw a byte took seconds.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

inline std::string random_bytes(size_t size, std::mt19937& rng) {
    std::string data(size, '\0');
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t w = uint32_t(rng());
        memcpy(&data[i], &w, 4);
    }
    for (; i < size; i++) data[i] = char(rng());
    return data;
}
