#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes rgb (3 * width * height bytes, rows top to bottom) as a PNG file, creating
// missing parent directories. True only when every byte reached the file and it closed cleanly.
bool pv_write_png_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                      std::string& err);
