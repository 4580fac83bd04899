#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The index after the end record: where every entry header begins and the
// check its header carries, so that reading never has to guess where an
// entry is. Kept twice, each copy with BCH parity, and found from two copies
// of a trailer in the last bytes of the file. Readers that stop at the end
// record never see it.
namespace kvarn {

struct Index {
    std::vector<uint64_t> at;    // entry header offsets, ascending
    std::vector<uint32_t> check; // the CRC-32 stored in each of those headers
    uint64_t end_at = 0;         // offset of the end record
};

// The bytes that follow the end record, for an index whose first byte will
// be at offset `start`, protected at the archive's ecc level or 4, whichever
// is higher.
std::vector<uint8_t> encode_index(const Index& index, uint64_t start, int archive_ecc);

struct IndexFound {
    int archive_ecc = -1;   // as the trailer records it; -1 when it does not
    bool searched = false;  // not where the trailers at the file's end said
    uint64_t first = 0;     // where its first copy begins, when a trailer says
};

// 1: index filled from a sound copy (repaired bits in repaired); 0: the file
// carries no index; -1: it carries one, but no copy is sound. A copy counts
// only when it begins after the end record it names. When the trailers
// at the end are lost (a cut end), the last bytes are searched for a trailer
// or a copy of the body.
int load_index(FILE* f, uint64_t size, Index& index, uint64_t& repaired, IndexFound& found);

}  // namespace kvarn
