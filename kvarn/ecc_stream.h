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

// Repairs blocks as stored (up to kBlockBytes of data each, then its parity;
// left blob bytes in all), appending the data to out and counting the bits
// corrected in repaired; first numbers the first block for the message.
bool repair_stored(int ecc, uint8_t* stored, size_t n, uint64_t left, uint64_t first, std::vector<uint8_t>& out,
                   uint64_t& repaired, std::string& err);

// Reads the blob of one entry back, repairing what the parity allows.
class EccReader {
public:
    EccReader(FILE* in, uint64_t blob, int ecc, const FixSink* fix = nullptr)
        : in_(in), left_(blob), ecc_(ecc), code_(code_for_level(ecc)), fix_(fix) {}
    // Appends up to want bytes of blob to out; false with a message on damage
    // beyond repair or a short file, out then ending with the sound blocks before it.
    bool read(size_t want, std::vector<uint8_t>& out, std::string& err);
    uint64_t left() const { return left_; }
    uint64_t repaired() const { return repaired_; }
    // The rest of the blob as stored, unrepaired, for repair_stored: its
    // first block's number and the blob bytes it holds are block_no() and
    // left() as they were before. False when the file ends first.
    bool read_stored(std::vector<uint8_t>& stored);
    uint64_t block_no() const { return block_no_; }
    int ecc() const { return ecc_; }
    bool writes_fixes() const { return fix_ != nullptr; }

private:
    FILE* in_;
    uint64_t left_;
    int ecc_;
    const bch::Code* code_;
    const FixSink* fix_;
    uint64_t block_no_ = 0, repaired_ = 0;
    std::vector<uint8_t> parity_;
};

}  // namespace kvarn
