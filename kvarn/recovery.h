#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The erasure parity between the end record and the index: every byte before
// it (file header, entries, end record) cut into slices, each slice's CRC-32
// kept, and Reed-Solomon parity slices over groups of data slices taken a
// stride apart, so that a burst or a hole costs each group few slices. A
// slice whose CRC fails is rebuilt from the others of its group.
namespace kvarn {

// How an area is cut; its head records all of it, so readers take any shape.
struct RecoveryShape {
    int m = 0;                  // parity slices per group (0: no area)
    uint32_t slice = 4096;      // bytes per slice
    uint32_t group_data = 200;  // data slices per group at most
    uint32_t per_segment = 1024;  // groups dealt out together
    int meta_ecc = 4;           // BCH level of the CRC tables
    // Each 512-byte block of a table followed by its parity (format 2), not
    // all the parity after the table (format 1), where one burst in the
    // dense parity costs a hundred blocks.
    bool interleaved = false;
};

// The shape new archives get at an ecc level.
RecoveryShape recovery_shape(int ecc);

// The area for bytes [0, covered) of the file fd (read back from it).
bool build_recovery(int fd, uint64_t covered, const RecoveryShape& shape, std::vector<uint8_t>& area,
                    std::string& err);

struct RecoveryCheck {
    bool present = false;           // an area was found and its table read
    RecoveryShape shape;            // as its head records
    uint64_t covered = 0, area_end = 0;
    uint64_t data_slices = 0, parity_slices = 0;
    uint64_t bad_data = 0, bad_parity = 0, rebuilt = 0;
    // Rebuilt data slices: where they begin in the archive and their bytes
    // (the last one cut at covered).
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> slices;
};

// Finds the area (beginning at `at`, or ending at `before`, where they are not
// 0; else, when both are 0 or an area is expected, by searching the file's
// last bytes for one of its heads), checks every slice and rebuilds what its
// group allows.
void check_recovery(FILE* f, uint64_t size, uint64_t at, uint64_t before, bool expected, RecoveryCheck& out);

}  // namespace kvarn
