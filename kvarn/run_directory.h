#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kvarn/format.h"

// The directory a run entry's expanded bytes begin with, then the bytes of
// its entries one after another, in its order:
//   count (varint), then for each entry: type (1), bytes shared with the
//   previous path (varint), the rest's length (varint) and bytes, mode
//   (varint), seconds as the difference from the previous entry's (zigzag
//   varint), nanoseconds (varint), size (varint), and for a size above 0 the
//   first 16 bytes of the SHA-256 of its bytes; then the CRC-32 of all of it (4).
namespace kvarn {

constexpr size_t kMemberDigestBytes = 16;

// Appends the directory of members (path, type, mode, times, original, digest).
void encode_run_directory(const std::vector<EntryHeader>& members, std::vector<uint8_t>& out);

// Reads the directory at the head of p[0..n): the members, and where their
// bytes begin (used). False when it is cut short, damaged or inconsistent.
bool decode_run_directory(const uint8_t* p, size_t n, std::vector<EntryHeader>& members, size_t& used);

// The directory of the run entry run, from the first n of its expanded bytes
// (all of them when whole): it must hold and agree with the run's header
// (entry count, directory length, sizes within its original size, and all
// of them when whole).
bool run_directory_agrees(const EntryHeader& run, const uint8_t* p, size_t n, bool whole,
                          std::vector<EntryHeader>& members, size_t& used);

}  // namespace kvarn
