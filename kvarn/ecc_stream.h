#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvarn/bch.h"
#include "kvarn/out_file.h"

// An entry's blob as stored: blocks of up to 512 bytes, each followed by its
// BCH parity when the ecc level is above 0.
namespace kvarn {

const bch::Code* code_for_level(int ecc);

// Parity of a header and its path (bytes), block by block, appended to out.
void protect(const std::vector<uint8_t>& bytes, int ecc, std::vector<uint8_t>& out);
// Repairs bytes against that parity: the bits corrected, or -1.
int repair(std::vector<uint8_t>& bytes, std::vector<uint8_t>& parity, int ecc);

class EccWriter {
public:
    EccWriter(OutFile& out, int ecc) : out_(out), code_(code_for_level(ecc)) {}
    bool write(const uint8_t* data, size_t len);
    bool finish();
    uint64_t blob() const { return blob_; }
    uint64_t stored() const { return stored_; }

private:
    bool emit_block();
    OutFile& out_;
    const bch::Code* code_;
    std::vector<uint8_t> block_;
    uint64_t blob_ = 0, stored_ = 0;
};

// Receives bytes as they should be where repair changed them: the archive
// offset, the repaired bytes.
using FixSink = std::function<void(uint64_t, const uint8_t*, size_t)>;

// Reads the blob of one entry back, repairing what the parity allows.
class EccReader {
public:
    EccReader(FILE* in, uint64_t blob, int ecc, const FixSink* fix = nullptr)
        : in_(in), left_(blob), code_(code_for_level(ecc)), fix_(fix) {}
    // Appends up to want bytes of blob to out; false with a message on damage
    // beyond repair or a short file.
    bool read(size_t want, std::vector<uint8_t>& out, std::string& err);
    uint64_t left() const { return left_; }
    uint64_t repaired() const { return repaired_; }

private:
    FILE* in_;
    uint64_t left_;
    const bch::Code* code_;
    const FixSink* fix_;
    uint64_t block_no_ = 0, repaired_ = 0;
    std::vector<uint8_t> parity_;
};

}  // namespace kvarn
