#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One chunk of a file's bytes, compressed with lzlib or kept as it is.
namespace kvarn {

// Bytes of original data per chunk at a level (chunks compress in parallel).
size_t chunk_size(int level);

// Appends the chunk record (header and data) for in[0..len) to out.
// Returns false with a message when lzlib fails.
bool compress_chunk(const uint8_t* in, size_t len, int level, std::vector<uint8_t>& out, std::string& err);

// Expands one chunk record's data into out (exactly original bytes).
bool expand_chunk(uint8_t method, const uint8_t* data, size_t len, uint32_t original,
                  std::vector<uint8_t>& out, std::string& err);

}  // namespace kvarn
