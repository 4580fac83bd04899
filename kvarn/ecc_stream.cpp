/*
 * Cuts an entry's bytes into blocks, puts BCH parity after each, and on the way back corrects
 * flipped bits block by block. EccWriter gathers input in block_ until a block is full, and
 * finish() sends out the short last one. EccReader::read corrects as it goes, while read_stored
 * hands over the raw rest for repair_stored to correct later. protect and repair do the same for
 * headers, with the parity kept apart from the bytes. A null code means no parity, and EccWriter
 * and EccReader::read then pass the data through unchanged.
 */
#include "kvarn/ecc_stream.h"

#include "kvarn/format.h"

#include <algorithm>
#include <mutex>

namespace kvarn {

// Levels 1 to 7 each get one code, built on first use under its own once flag, so threads may ask
// together; the pointer stays good for the life of the program. Other levels give null.
const bch::Code* code_for_level(int ecc) {
    static std::unique_ptr<bch::Code> codes[8];
    static std::once_flag once[8];
    if (ecc <= 0 || ecc > 7) return nullptr;
    std::call_once(once[ecc], [ecc] { codes[ecc] = std::make_unique<bch::Code>(bch::t_for_level(ecc)); });
    return codes[ecc].get();
}

void protect(const std::vector<uint8_t>& bytes, int ecc, std::vector<uint8_t>& out) {
    const bch::Code* code = code_for_level(ecc);
    if (!code) return;
    for (size_t at = 0; at < bytes.size(); at += bch::kBlockBytes) {
        size_t at_out = out.size();
        out.resize(at_out + code->parity_bytes());
        // The output address is taken after the resize, which may have moved the buffer.
        code->encode(bytes.data() + at, std::min(bch::kBlockBytes, bytes.size() - at), out.data() + at_out);
    }
}

int repair(std::vector<uint8_t>& bytes, std::vector<uint8_t>& parity, int ecc) {
    const bch::Code* code = code_for_level(ecc);
    if (!code) return -1;
    int fixed = 0;
    size_t p = 0;
    for (size_t at = 0; at < bytes.size(); at += bch::kBlockBytes, p += code->parity_bytes()) {
        if (p + code->parity_bytes() > parity.size()) return -1;
        int n = code->decode(bytes.data() + at, std::min(bch::kBlockBytes, bytes.size() - at), parity.data() + p);
        if (n < 0) return -1;
        fixed += n;
    }
    return fixed;
}

namespace {
std::string beyond_repair(uint64_t block) { return "block " + std::to_string(block) + " is damaged beyond repair"; }
}  // namespace

bool repair_stored(int ecc, uint8_t* stored, size_t n, uint64_t left, uint64_t first, std::vector<uint8_t>& out,
                   uint64_t& repaired, std::string& err) {
    const bch::Code* code = code_for_level(ecc);
    // This one size check covers the whole loop, which then needs no bounds tests: with left at
    // 1000, stored must hold 512 bytes, parity, 488 bytes, parity.
    if (!code || stored_size(left, ecc) != n) {
        err = "archive ends inside the entry's data";
        return false;
    }
    out.reserve(out.size() + size_t(left));
    for (uint64_t block = first; left; block++) {
        const size_t len = size_t(std::min<uint64_t>(left, bch::kBlockBytes));
        const int fixed = code->decode(stored, len, stored + len);
        if (fixed < 0) {
            err = beyond_repair(block);
            return false;
        }
        repaired += uint64_t(fixed);
        out.insert(out.end(), stored, stored + len);
        stored += len + code->parity_bytes();
        left -= len;
    }
    return true;
}

bool EccReader::read_stored(std::vector<uint8_t>& stored) {
    stored.resize(size_t(stored_size(left_, ecc_)));
    if (fread(stored.data(), 1, stored.size(), in_) != stored.size()) return false;
    // Rounded up, so 1000 bytes left count as two blocks. This must come before left_ is cleared.
    block_no_ += (left_ + bch::kBlockBytes - 1) / bch::kBlockBytes;
    left_ = 0;
    return true;
}

bool EccWriter::write(const uint8_t* data, size_t len) {
    blob_ += len;
    if (!code_) {
        stored_ += len;
        return out_.write(data, len);
    }
    while (len) {
        // Between calls block_ holds less than a full block, so take is at least 1 and the loop
        // moves on.
        size_t take = std::min(len, bch::kBlockBytes - block_.size());
        block_.insert(block_.end(), data, data + take);
        data += take;
        len -= take;
        if (block_.size() == bch::kBlockBytes && !emit_block()) return false;
    }
    return true;
}

bool EccWriter::emit_block() {
    uint8_t parity[64];
    code_->encode(block_.data(), block_.size(), parity);
    stored_ += block_.size() + code_->parity_bytes();
    bool ok = out_.write(block_.data(), block_.size()) && out_.write(parity, code_->parity_bytes());
    block_.clear();
    return ok;
}

// Call it after the last write: until then a short last block is neither written nor counted in
// stored(). A second call finds block_ empty and does nothing.
bool EccWriter::finish() { return !code_ || block_.empty() || emit_block(); }

bool EccReader::read(size_t want, std::vector<uint8_t>& out, std::string& err) {
    want = size_t(std::min<uint64_t>(want, left_));
    if (!code_) {
        size_t at = out.size();
        out.resize(at + want);
        const size_t got = fread(out.data() + at, 1, want, in_);
        if (got != want) {
            out.resize(at + got);  // what was read is sound, as far as anything says
            err = "archive ends inside the entry's data";
            return false;
        }
        left_ -= want;
        return true;
    }
    parity_.resize(code_->parity_bytes());
    while (want) {
        // Parity covers whole blocks, so a whole block is read even when want is smaller: want 100
        // with 2000 left appends 512 bytes.
        size_t len = size_t(std::min<uint64_t>(left_, bch::kBlockBytes));
        size_t at = out.size();
        out.resize(at + len);
        // The offset is taken before fread moves on. On input that cannot seek ftello gives -1,
        // and no fixes are handed out.
        const off_t block_at = fix_ ? ftello(in_) : 0;
        // On failure out ends with the last sound block.
        if (fread(out.data() + at, 1, len, in_) != len || fread(parity_.data(), 1, parity_.size(), in_) != parity_.size()) {
            out.resize(at);
            err = "archive ends inside the entry's data";
            return false;
        }
        int fixed = code_->decode(out.data() + at, len, parity_.data());
        if (fixed < 0) {
            out.resize(at);
            err = beyond_repair(block_no_);
            return false;
        }
        repaired_ += uint64_t(fixed);
        if (fixed && fix_ && block_at >= 0) {
            (*fix_)(uint64_t(block_at), out.data() + at, len);
            (*fix_)(uint64_t(block_at) + len, parity_.data(), parity_.size());
        }
        block_no_++;
        left_ -= len;
        want -= std::min(want, len);
    }
    return true;
}

}  // namespace kvarn
