#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The on-disk layout of a ".kvarn" archive, versions 5 and 6. Version 6
// adds run entries; everything else is as in version 5.
namespace kvarn {

constexpr size_t kFileHeaderSize = 16;
constexpr size_t kEntryHeaderSize = 80;
constexpr uint8_t kVersion = 6;       // what is written
constexpr uint8_t kVersionBefore = 5;  // written with -F 5, for readers before run entries

// A run entry (version 6) holds many small entries in one compressed
// member: its expanded bytes begin with their directory (run_directory.h).
// Its original size is that of the entries' bytes, without the directory;
// its mode field holds how many entries it holds, its seconds field how
// many of them are files, its nanoseconds field the directory's length.
enum EntryType : uint8_t { kTypeFile = 0, kTypeDir = 1, kTypeLink = 2, kTypeRun = 3 };
constexpr uint8_t kFlagNotFile = 2;
constexpr uint8_t kFlagBch = 4;
constexpr size_t kDigestBytes = 28;  // leading bytes of the SHA-256 of the original

struct EntryHeader {
    std::string path;
    uint8_t level = 0;
    uint8_t type = kTypeFile;
    uint8_t flags = 0;
    uint8_t ecc = 0;
    uint64_t original = 0, stored = 0, blob = 0;
    uint32_t mode = 0;
    int64_t mtime_sec = 0;
    uint32_t mtime_nsec = 0;
    uint8_t digest[kDigestBytes] = {};
    // Not stored: the entry was found by scanning past damage, with no index
    // to vouch that it is an entry and not bytes inside another one.
    bool scanned = false;
};

// What an entry's data expands to: for a run entry its directory too.
inline uint64_t expanded_size(const EntryHeader& h) {
    return h.type == kTypeRun ? h.original + h.mtime_nsec : h.original;
}

// The CRC-32 an encoded header carries (what the index records of it).
uint32_t header_crc(const uint8_t in[kEntryHeaderSize]);

uint32_t crc32(uint32_t crc, const void* data, size_t len);
// A byte at a time: the reference crc32 is tested against.
uint32_t crc32_reference(uint32_t crc, const void* data, size_t len);

void put_le(uint8_t* p, uint64_t v, int bytes);
uint64_t get_le(const uint8_t* p, int bytes);

// The file header is two copies of 8 bytes: "KVAR", the version, the
// archive's ecc level three times. Archives written before the second copy
// hold zeros in bytes 8 to 15.
void encode_file_header(int ecc, uint8_t out[kFileHeaderSize], uint8_t version = kVersion);

struct FileHeader {
    // kSound: a copy holds the magic and version 5 or 6. kOtherVersion: the
    // magic is sound but the version is another (not one flipped bit away
    // from 5 or 6).
    // kLost: no copy can be read; the archive may still be found another way.
    enum State { kSound, kOtherVersion, kLost } state = kLost;
    int version = 0;
    int ecc = -1;                 // the majority of the ecc copies, -1 when none is 0-7
    bool copy_damaged = false;    // sound, but some copy differs from what it should be
};
FileHeader read_file_header(const uint8_t* in, size_t got);
// False with a message for a file whose header says it is no version 5 or 6 archive.
bool check_file_header(const uint8_t* in, size_t got, std::string& err);
int file_ecc(const uint8_t in[kFileHeaderSize]);

// The 80 header bytes (with their check) for h; the path follows them.
void encode_entry_header(const EntryHeader& h, uint8_t out[kEntryHeaderSize]);
// Parses 80 bytes whose path length is non-zero; the path must be filled in
// afterwards with check_entry_header.
void decode_entry_header(const uint8_t in[kEntryHeaderSize], EntryHeader& h);
bool check_entry_header(const uint8_t in[kEntryHeaderSize], const std::string& path);
size_t path_length(const uint8_t in[kEntryHeaderSize]);

void encode_end_record(uint64_t entries, uint8_t out[kEntryHeaderSize]);
bool check_end_record(const uint8_t in[kEntryHeaderSize], uint64_t entries);

// Stored size of a blob of `blob` bytes at ecc level `ecc`.
uint64_t stored_size(uint64_t blob, int ecc);
// With ecc above 0 the stored data begins with the parity of the 80 header
// bytes and the path, in blocks like the blob's.
uint64_t header_parity_size(size_t path_len, int ecc);

// Chunk records inside a blob: method, original length, data length, data.
constexpr size_t kChunkHeaderSize = 9;
// A run of small files is one lzip member cut at each file's end (a sync
// flush there), each file's blob holding its own part: 2 begins a member,
// 3 continues the one the previous part left open.
enum ChunkMethod : uint8_t { kChunkStored = 0, kChunkLzip = 1, kChunkRunFirst = 2, kChunkRunNext = 3 };
constexpr uint32_t kMaxChunk = 64u << 20;

}  // namespace kvarn
