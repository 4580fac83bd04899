/*
 * Lists the sizes of one archive's entries by walking their headers in file order, without reading
 * the stored data. Each 80-byte header is followed by its path and then by the stored bytes, which
 * are skipped. cmd_ratio decodes the header, prints a row and adds to a Totals, which print_totals
 * turns into percentages once the loop ends. Sizes stay unsigned 64-bit integers and become
 * doubles only for the percentages. The result is 0 on success, 2 when the archive cannot be
 * opened and 3 when its content is refused.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/kvarnwrap.h"
#include "archive/platform.h"

namespace kvarnwrap {

namespace {

// Little-endian read, from the last byte down: the bytes 34 12 (hex) give 0x12, then 0x1234. More
// than 8 bytes would not fit the result.
uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

struct Totals {
    // A run entry counts as the entries it holds, as many as its header says.
    uint64_t entries = 0;
    // An ordinary entry counts here unless the bit of value 2 is set in header byte 4; a run adds
    // the count its header gives.
    uint64_t files = 0;
    // Unsigned so that absurd sizes in a damaged file wrap instead of overflowing.
    uint64_t original = 0, blob = 0, stored = 0;
};

// a - b as an exact integer rounded once, for totals anywhere in the unsigned range.
double difference(uint64_t a, uint64_t b) { return a >= b ? double(a - b) : -double(b - a); }

// The size comes both as text and as a double: the text keeps every digit, where a double rounds
// above 2^53. With orig 200 and n 50 this prints 25.0% of original and 75.0% saved; a zero orig
// has no percentages, as they would divide by zero.
void print_ratio(const char* label, uint64_t orig, const char* n_text, double n, double orig_minus_n) {
    if (orig > 0)
        printf("%s: %llu -> %s bytes (%.1f%% of original, %.1f%% saved)\n", label, (unsigned long long)orig, n_text,
               n * 100.0 / double(orig), orig_minus_n * 100.0 / double(orig));
    else
        printf("%s: %llu -> %s bytes\n", label, (unsigned long long)orig, n_text);
}

void print_totals(const Totals& t, long long file_size) {
    const unsigned long long orig = t.original, blob = t.blob, stored = t.stored;
    char stored_text[24], size_text[24];
    snprintf(stored_text, sizeof stored_text, "%llu", stored);
    snprintf(size_text, sizeof size_text, "%lld", file_size);  // -1 when stat failed
    printf("%llu entries (%llu files)\n", (unsigned long long)t.entries, (unsigned long long)t.files);
    printf("total original %llu, blob %llu, stored %llu, archive file %lld bytes\n", orig, blob, stored, file_size);
    print_ratio("ratio (stored/original)", orig, stored_text, double(stored), difference(orig, stored));
    // For a size of -1 the difference orig - (-1) is orig + 1, formed directly because -1 cast to
    // unsigned would be a huge size.
    print_ratio("ratio (archive file/original)", orig, size_text, double(file_size),
                file_size < 0 ? double(orig) + 1.0 : difference(orig, uint64_t(file_size)));
    // The subtraction is unsigned, so the smaller value is taken from the larger and the sign
    // printed apart. A blob of 1000 stored as 1020 gives 20 bytes, 2.000%.
    if (blob > 0)
        printf("BCH parity overhead: %s%llu bytes (%.3f%% of blob)\n", stored < blob ? "-" : "",
               stored < blob ? blob - stored : stored - blob, difference(stored, blob) * 100.0 / double(blob));
}

// Flushes the rows printed so far, so they come before the message when both streams share a
// terminal. It closes f, so the caller must return without touching it again.
int fail(FILE* f, const char* msg) {
    fflush(stdout);
    fputs(msg, stderr);
    fclose(f);
    return 3;
}

}  // namespace

int cmd_ratio(const std::string& path) {
    FILE* f = sys::open_read(path);
    if (!f) {
        perror(path.c_str());
        return 2;
    }
    // The file header takes 16 bytes, with the version in byte 4; the first entry follows
    // directly.
    unsigned char head[16];
    size_t got = fread(head, 1, sizeof head, f);
    if (got < sizeof head || memcmp(head, "KVAR", 4) != 0) {
        fprintf(stderr, "kvarn-wrap: %s is not an kvarn archive (bad magic)\n", path.c_str());
        fclose(f);
        return 3;
    }
    // Version 6 adds run entries: one header for many small entries, compressed together.
    const bool runs = head[4] == 6;
    if (head[4] != 5 && !runs) {
        fprintf(stderr, "kvarn-wrap: %s is kvarn format v%u; only v5 and v6 are supported\n", path.c_str(),
                unsigned(head[4]));
        fclose(f);
        return 3;
    }
    printf("%-40s %12s %12s %12s %7s %4s %s\n", "path", "original", "blob", "stored", "ratio", "lvl", "ecc");
    Totals t;
    std::string name;
    for (;;) {
        unsigned char e[80];
        got = fread(e, 1, sizeof e, f);
        // The path length needs two bytes, so fewer end the list, as a zero length does. A nonzero
        // length in a header of 2 to 79 bytes is a truncation.
        if (got <= 1) break;
        size_t plen = size_t(le(e, 2));
        if (plen == 0) break;
        if (got < sizeof e) return fail(f, "kvarn-wrap: truncated entry header\n");
        name.assign(plen, '\0');
        if (fread(name.data(), 1, plen, f) != plen) return fail(f, "kvarn-wrap: truncated entry path\n");
        const uint64_t original = le(e + 6, 8), stored = le(e + 14, 8), blob = le(e + 22, 8);
        // A size too large for a file offset must not turn into a backward seek.
        if (!sys::seek_forward(f, stored)) return fail(f, "kvarn-wrap: truncated entry data\n");
        // Byte 3 marks a run only in version 6; in version 5 the same value leaves an ordinary
        // entry.
        const bool run = runs && e[3] == 3;
        if (run) {
            const uint64_t held = le(e + 30, 4), files = le(e + 34, 8);
            t.entries += held;
            t.files += files;
            name = printable(name) + " (run of " + std::to_string(held) + " entries)";
        } else {
            t.entries++;
            if (!(e[4] & 2)) t.files++;
            name = printable(name);
        }
        t.original += original;
        t.blob += blob;
        t.stored += stored;
        char ratio[32] = "-";
        if (original != 0) snprintf(ratio, sizeof ratio, "%.1f%%", double(stored) * 100.0 / double(original));
        printf("%-40s %12llu %12llu %12llu %7s %4u %s\n", name.c_str(), (unsigned long long)original,
               (unsigned long long)blob, (unsigned long long)stored, ratio, unsigned(e[2]), (e[4] & 4) ? "BCH" : "-");
    }
    fclose(f);
    print_totals(t, (long long)sys::file_size(path));
    fflush(stdout);
    return 0;
}

}  // namespace kvarnwrap
