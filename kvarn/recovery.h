#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The erasure parity between the end record and the index: every byte before
// it (file header, entries, end record) cut into slices of kSliceBytes, each
// slice's CRC-32 kept, and Reed-Solomon parity slices over groups of data
// slices taken a stride apart, so that a burst or a hole costs each group few
// slices. A slice whose CRC fails is rebuilt from the others of its group.
namespace kvarn {

constexpr size_t kSliceBytes = 4096;

// Parity slices per group of at most kGroupData data slices at an ecc level (0: no area).
int recovery_parity(int ecc);
constexpr int kGroupData = 200;

// The area for bytes [0, covered) of the file fd (read back from it).
bool build_recovery(int fd, uint64_t covered, int ecc, std::vector<uint8_t>& area, std::string& err);

struct RecoveryCheck {
    bool present = false;           // an area was found and its table read
    uint64_t covered = 0, area_end = 0;
    uint64_t data_slices = 0, parity_slices = 0;
    uint64_t bad_data = 0, bad_parity = 0, rebuilt = 0;
    // Rebuilt data slices: index and bytes (the last one cut at covered).
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> slices;
};

// Finds the area (beginning at `at`, or ending at `before`, where they are not
// 0; by searching the file's last bytes when both are 0), checks every slice
// and rebuilds what its group allows.
void check_recovery(FILE* f, uint64_t size, uint64_t at, uint64_t before, RecoveryCheck& out);

}  // namespace kvarn
