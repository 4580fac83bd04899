// A manifest read whole in pieces on several threads gives what the line
// reader gives, wherever the pieces are cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "manifest/manifest_read.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

// Reads the same file in several ways and demands equal results: line by line as the reference,
// then whole with various thread counts and least piece sizes. read_as flattens what a read gives,
// errors included, into a Seen, and the tests compare those. The texts are short hand-made cases
// or one generated manifest, written into a temporary folder that each test makes for itself. The
// last test takes paths with no regular file behind them.
struct TempDir : TestFolder {
    TempDir() : TestFolder("ts-pieces-") {}
    std::string write(const std::string& name, const std::string& data) const {
        // The unnamed stream closes at the end of this statement, so the data is written out
        // before a reader opens the path; binary mode keeps CR LF and lone LF as given.
        std::ofstream(path / name, std::ios::binary) << data;
        return (path / name).generic_string();
    }
};

// All that read_manifest gives, as plain strings.
struct Seen {
    bool ok = false;
    std::vector<std::string> errors;
    std::vector<std::string> entries;  // hash, path and stamp line, joined by NUL
    std::vector<std::string> excludes;
    std::string digest;
    // Compares member by member, so a field added here joins the checks without further code.
    bool operator==(const Seen&) const = default;
};

Seen read_as(const std::string& path, const ManifestReading& how) {
    Seen s;
    Result r;
    std::unique_ptr<Manifest> m;
    s.ok = read_manifest(path, &m, r, how);
    s.errors = r.errors;
    // A read may leave no manifest; the lists and the digest name then stay empty, and only ok and
    // errors tell two reads apart.
    if (!m) return s;
    // Entries are copied into strings because m is destroyed on return. Their order is kept, so
    // the same entries in another order count as a difference.
    for (const ManifestEntry& e : m->entries)
        s.entries.push_back(std::string(e.hash) + '\0' + std::string(e.path) + '\0' + std::string(e.stamp_note));
    s.excludes = m->excludes;
    // A manifest without a digest gives an empty name here instead of a null dereference.
    s.digest = m->digest ? m->digest->name : "";
    return s;
}

const std::string kH1(64, 'a'), kH2(64, 'B');
const std::string kB3(64, 'c');
// One-digit fractions stand beside nine-digit ones, so the readers must also agree on stamps that
// are not in the nine-digit form.
const std::string kStampA = "# stamp 12 1700000000.5 1700000001.000000001";
const std::string kStampB = "# stamp 0 -1.999999999 0.0";

// Whole in one piece, and cut in two to eight pieces of a byte up, so the cuts
// fall on every kind of place in small manifests.
void expect_same_everywhere(const std::string& path, const std::string& what) {
    const Seen lines = read_as(path, ManifestReading{false, 0, 0});
    EXPECT_EQ(read_as(path, ManifestReading{true, 1, size_t(1) << 20}), lines) << what << " in one piece";
    for (int threads : {2, 3, 5, 8})
        for (size_t min_piece : {size_t(1), size_t(3), size_t(17)}) {
            Seen whole = read_as(path, ManifestReading{true, threads, min_piece});
            EXPECT_EQ(whole, lines) << what << " threads " << threads << " pieces of " << min_piece;
        }
}

TEST(ManifestPieces, AgreeWithTheLineReader) {
    struct Case {
        const char* what;
        // A std::string, as one case holds a NUL that would end a C string early.
        std::string text;
    };
    const std::string header = "# treeseal v1 root=t\n";
    // One byte past the limit. The case that just fits uses 64 digits, two spaces and
    // kMaxManifestLine - 66 letters, which is the limit exactly.
    const std::string long_line = std::string(kMaxManifestLine + 1, 'x');
    const Case cases[] = {
        {"plain entries", kH1 + "  a\n" + kH2 + "  b/c\n" + kH1 + "  d e\n"},
        {"header, patterns, stamps", header + "# exclude *.tmp\n# exclude /build/\n" + kStampA + "\n" + kH1 + "  a\n" +
                                         kStampB + "\n" + kH2 + "  b\n" + kH1 + "  no stamp\n"},
        {"a pattern after the first entry is a comment", header + kH1 + "  a\n# exclude late\n" + kH2 + "  b\n"},
        {"a stamp ended by a comment, a blank line, a stray line",
         header + kStampA + "\n# note\n" + kH1 + "  a\n" + kStampA + "\n\n" + kH1 + "  b\n" + kStampB + "\nstray\n" +
             kH2 + "  c\n" + kStampA + "\n"},
        {"CR LF throughout", "# treeseal v1 root=t\r\n# exclude *.o\r\n" + kStampA + "\r\n" + kH1 + "  a\r\n" + kH2 +
                                 "  b\r\n"},
        {"CR LF first only: later CRs belong to names", kH1 + "  a\r\n" + kH2 + "  b\r\n" + kH1 + "  c\n"},
        {"LF first: a name may end in CR", kH1 + "  a\n" + kH2 + "  b\r\n" + kH1 + "  c\r"},
        {"byte-order mark", "\xEF\xBB\xBF" + header + kH1 + "  a\n"},
        {"byte-order mark before an entry", "\xEF\xBB\xBF" + kH1 + "  a\n" + kH2 + "  b\n"},
        {"byte-order mark alone", "\xEF\xBB\xBF"},
        {"empty", ""},
        {"blank lines only", "\n\n\r\n"},
        {"header only", header},
        {"no LF at the end", header + kH1 + "  a\n" + kH2 + "  last"},
        {"escaped names", header + kStampA + "\n\\" + kH1 + "  back\\\\slash\n\\" + kH2 + "  new\\nline\n" + kStampB +
                              "\n\\" + kH1 + "  bad\\q\n" + kH2 + "  after bad\n"},
        {"sha256sum's and BSD forms", kH1 + " *binary\n" + "SHA256 (tagged) = " + kH2 + "\n" + kH1 + "  ./dotted\n" +
                                          "  " + kH2 + "\t spaced\n"},
        {"BLAKE3 header", "# treeseal v1 digest=blake3 root=t\n" + kStampA + "\n" + kB3 + "  a\nBLAKE3 (b) = " + kB3 + "\n"},
        {"unknown digest", "# treeseal v1 digest=md7 root=t\n" + kH1 + "  a\n"},
        {"NUL in a name", header + kH1 + "  a" + std::string(1, '\0') + "b\n"},
        {"first line too long", long_line + "\n" + kH1 + "  a\n"},
        {"a later line too long", header + kH1 + "  a\n" + kH2 + "  b\n" + long_line + "\n" + kH1 + "  c\n"},
        {"last line too long, no LF", header + kH1 + "  a\n" + long_line},
        {"a line just short enough", header + kH1 + "  " + std::string(kMaxManifestLine - 66, 'n') + "\n" + kH2 + "  b\n"},
    };
    TempDir dir;
    int i = 0;
    for (const Case& c : cases) expect_same_everywhere(dir.write("m" + std::to_string(i++), c.text), c.what);
}

// A larger manifest of every kind of line, cut in many places at once.
TEST(ManifestPieces, AgreeOnAMixedManifest) {
    std::mt19937 rng(19);
    std::string text = "# treeseal v1 root=t\n# exclude *.tmp\n";
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 5000; i++) {
        // One draw picks what the round adds: 0 to 5 a stamp before the entry, 6 a comment, 7 a
        // blank line, 8 an escaped name, 9 nothing extra. Each round ends in one entry, so 5000
        // are written.
        unsigned kind = rng() % 10;
        if (kind < 6) text += "# stamp " + std::to_string(rng() % 100000) + " 1700000000." + std::to_string(rng() % 1000) +
                              " 1700000000.0\n";
        if (kind == 6) text += "# a comment\n";
        if (kind == 7) text += "\n";
        std::string h(64, '0');
        for (char& c : h) c = hex[rng() % 16];
        std::string name = "d" + std::to_string(i % 37) + "/f" + std::to_string(i);
        // The leading backslash marks the name as escaped; the name gets a backslash and an n as
        // two characters, so the entry still fills one line of the file.
        if (kind == 8) text += "\\" + h + "  " + name + "\\nx\n";
        else text += h + "  " + name + "\n";
    }
    TempDir dir;
    const std::string path = dir.write("mixed", text);
    const Seen lines = read_as(path, ManifestReading{false, 0, 0});
    // Two reads that both failed could also be equal, so the reference must have succeeded and
    // hold most of the entries before anything is compared with it.
    ASSERT_TRUE(lines.ok);
    ASSERT_GT(lines.entries.size(), 4000u);
    for (int threads = 1; threads <= 16; threads++)
        for (size_t min_piece : {size_t(1), size_t(999), size_t(40000)})
            EXPECT_EQ(read_as(path, ManifestReading{true, threads, min_piece}), lines)
                << "threads " << threads << " pieces of " << min_piece;
    // The default way: whole, on the processors there are.
    EXPECT_EQ(read_as(path, ManifestReading{}), lines);
}

// What is not a regular file, or is not there, is read (or refused) as before.
TEST(ManifestPieces, NotARegularFile) {
    TempDir dir;
    const std::string missing = (dir.path / "missing").generic_string();
    EXPECT_EQ(read_as(missing, ManifestReading{}), read_as(missing, ManifestReading{false, 0, 0}));
    // Agreement alone would pass if both ways failed silently; a missing file has to be refused
    // with exactly one error.
    Seen gone = read_as(missing, ManifestReading{});
    EXPECT_FALSE(gone.ok);
    ASSERT_EQ(gone.errors.size(), 1u);
    const std::string folder = dir.path.generic_string();
    EXPECT_EQ(read_as(folder, ManifestReading{}), read_as(folder, ManifestReading{false, 0, 0}));
    EXPECT_FALSE(read_as(folder, ManifestReading{}).ok);
}

}  // namespace
