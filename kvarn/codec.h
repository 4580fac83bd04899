#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LZ_Decoder;

// One chunk of a file's bytes, compressed with lzlib or kept as it is.
namespace kvarn {

// The lzip dictionary of a level.
size_t dictionary_size(int level);

// Bytes of original data per chunk at a level (chunks compress in parallel).
size_t chunk_size(int level);

// Files up to run_file_limit bytes are compressed together, in runs of
// about run_limit bytes, as one member.
size_t run_file_limit(int level);
size_t run_limit(int level);

// Data that begins like the output of a compressor (gzip, xz, lzip, bzip2,
// zstd, PNG, JPEG, zip): compressing it again costs time and gains nothing.
bool looks_compressed(const uint8_t* p, size_t n);

// The level that keeps a chunk as it is, without trying to compress it.
constexpr int kStore = -1;

// Appends the chunk record (header and data) for in[0..len) to out.
// Returns false with a message when lzlib fails.
bool compress_chunk(const uint8_t* in, size_t len, int level, std::vector<uint8_t>& out, std::string& err);

// Expands one chunk record's data into out (exactly original bytes).
bool expand_chunk(uint8_t method, const uint8_t* data, size_t len, uint32_t original,
                  std::vector<uint8_t>& out, std::string& err);

// Files compressed as one member: appends to records one chunk record per
// file (kChunkRunFirst, then kChunkRunNext), each decodable once the ones
// before it are. Files must not be empty.
struct Span {
    const uint8_t* data;
    size_t len;
};
bool compress_run(const std::vector<Span>& files, int level, std::vector<std::vector<uint8_t>>& records,
                  std::string& err);

// Expands the parts of one run in order.
class RunDecoder {
public:
    RunDecoder();
    ~RunDecoder();
    RunDecoder(const RunDecoder&) = delete;
    RunDecoder& operator=(const RunDecoder&) = delete;
    // Feeds one part and takes exactly original bytes out of it; on failure
    // out holds what came out before it.
    bool part(const uint8_t* data, size_t len, uint32_t original, std::vector<uint8_t>& out, std::string& err);

private:
    ::LZ_Decoder* dec_;
};

}  // namespace kvarn
