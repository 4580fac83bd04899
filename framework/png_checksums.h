#pragma once
#include <cstddef>
#include <cstdint>

// CRC-32 as PNG chunks use it (reflected EDB88320, init and final complement).
uint32_t pv_crc32(const uint8_t* data, size_t n, uint32_t crc = 0);
// Adler-32 as the zlib trailer uses it.
uint32_t pv_adler32(const uint8_t* data, size_t n);
