// Manifests of each digest through the engine: the same bytes whatever the
// number of hashing threads, every line the digest of its file, the header
// naming the digest (SHA-256's as it always was), --plain without comment
// lines, and verify's CHANGED, MISSING and EXTRA from each.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/digest.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "tests/manifest/random_bytes.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

// Manifests are written beside the folder t and not inside it, so a manifest is neither an entry
// of the tree it describes nor an EXTRA when that tree is verified.
struct TempDir : TestFolder {
    TempDir() : TestFolder("ts-digest-") { fs::create_directories(path / "t"); }
    // Forward slashes on every platform, because the tests compare this string with the root
    // written in the manifest's header.
    std::string tree() const { return (path / "t").generic_string(); }
    std::string out(const std::string& name) const { return (path / name).generic_string(); }
};

// Sizes on and beside BLAKE3's chunk and subtree boundaries and the largest
// file hashed beside others, many small files to reorder completions, and
// files large enough to be read through mappings.
std::vector<std::pair<std::string, std::string>> fill(const TempDir& d) {
    // The fixed seed gives the same sizes and contents on each run, so a failure can be repeated.
    std::mt19937 rng(20);
    std::vector<size_t> sizes = {0,       1,        63,           64,           65,          1023,
                                 1024,    1025,     2048,         2049,         4097,        31 << 10,
                                 (33 << 10) + 5, (64 << 10) - 1, 64 << 10, (64 << 10) + 1, (1 << 20) + 1};
    for (int i = 0; i < 40; i++) sizes.push_back(rng() % 5000);
    sizes.push_back((5 << 20) + 7);
    sizes.push_back((9 << 20) + 1024);
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < sizes.size(); i++) {
        std::string data = random_bytes(sizes[i], rng);
        std::string rel("d");
        // File i lands in d(i % 4)/f(i): index 1 is d1/f1 with one byte, index 2 is d2/f2 with 63,
        // and the last, index 58, is d2/f58. VerifyReportsEachKindOfDifference spells these paths
        // out, so inserting or reordering sizes means changing it too.
        rel.append(std::to_string(i % 4)).append("/f").append(std::to_string(i));
        put(d.path / "t" / rel, data);
        files.emplace_back(rel, data);
    }
    return files;
}

// Runs create_step on the tree with the given thread count and returns the manifest read back from
// out, with line ends reduced to LF so that the tests can compare it as one string. What the step
// reported is left in r.
std::string create(const TempDir& d, const std::string& out, int threads, const ManifestForm& form, Result* r) {
    manifest_set_threads(threads);
    CreateOptions options;
    options.form = form;
    create_step(d.tree(), out, *r, options);
    // The thread count is set outside the options and outlives this call, so it goes back to 0
    // before the next step runs.
    manifest_set_threads(0);
    std::string s = slurp(out);
    // The Windows build writes text: CR LF there.
    std::string lf;
    // Drops each CR, not just those before LF; the names made by these tests contain none, so no
    // path is altered.
    for (char c : s)
        if (c != '\r') lf += c;
    return lf;
}

// With asked left null, the digest has to come from the manifest's header or, failing that, from
// its file name.
Result verify(const TempDir& d, const std::string& manifest, int threads, const Digest* asked = nullptr) {
    manifest_set_threads(threads);
    Result r;
    VerifyOptions options;
    options.digest = asked;
    verify_step(d.tree(), manifest, r, options);
    manifest_set_threads(0);
    return r;
}

class DigestManifest : public testing::TestWithParam<const Digest*> {};

// The one-thread manifest is the reference: the others must equal it byte for byte, so checking
// its lines against digests computed here from memory covers them all.
TEST_P(DigestManifest, SameBytesForAnyThreadsAndEachLineTheFilesDigest) {
    const Digest& dg = *GetParam();
    TempDir d;
    auto files = fill(d);
    ManifestForm form{&dg, false};
    Result r1;
    std::string one = create(d, d.out("one"), 1, form, &r1);
    EXPECT_EQ(r1.rc, 0);
    EXPECT_TRUE(r1.errors.empty());
    for (int threads : {2, 4, 15}) {
        Result r;
        EXPECT_EQ(create(d, d.out("many"), threads, form, &r), one) << threads << " threads";
        EXPECT_EQ(r.errors, r1.errors);
    }
    std::istringstream in(one);
    std::string line;
    std::getline(in, line);
    // An empty tag means the header has no digest= field at all, which is how SHA-256 manifests
    // begin.
    std::string want_header = *dg.header_tag ? "# treeseal v1 digest=" + std::string(dg.header_tag) + " root=" + d.tree()
                                             : "# treeseal v1 root=" + d.tree();
    EXPECT_EQ(line, want_header);
    size_t n = 0;
    while (std::getline(in, line)) {
        // A line is the hex digest, two separator characters and the path. With 64 hex digits the
        // path starts at offset 66, and a line of 66 characters or fewer would have no path.
        ASSERT_GT(line.size(), dg.hex_len + 2) << line;
        std::string rel = line.substr(dg.hex_len + 2);
        // Stays null when the manifest names a file that fill did not write, and the assertion
        // below then ends the test before the pointer is used.
        const std::string* data = nullptr;
        for (const auto& f : files)
            if (f.first == rel) data = &f.second;
        ASSERT_NE(data, nullptr) << rel;
        EXPECT_EQ(line.substr(0, dg.hex_len), digest_hex_of(dg, data->data(), data->size())) << rel;
        n++;
    }
    // The loop checks only the lines that are there; the count shows when a file got no line.
    EXPECT_EQ(n, files.size());

    // Plain: the same entry lines, nothing else.
    Result rp;
    // Made with four threads and compared with the one-thread manifest less its first line, so the
    // header must be the only thing that --plain removes.
    std::string plain = create(d, d.out("plain"), 4, ManifestForm{&dg, true}, &rp);
    EXPECT_EQ(plain, one.substr(one.find('\n') + 1));
}

TEST_P(DigestManifest, VerifyReportsEachKindOfDifference) {
    const Digest& dg = *GetParam();
    TempDir d;
    fill(d);
    Result rc;
    const std::string m = d.out(std::string("m") + dg.suffix);
    create(d, m, 4, ManifestForm{&dg, false}, &rc);
    for (int threads : {1, 4}) {
        Result r = verify(d, m, threads);
        // 59 is what fill writes: 17 listed sizes, 40 random ones and the two large files.
        EXPECT_EQ(r.text, "verify: 59 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n") << threads;
        EXPECT_EQ(r.rc, 0);
    }
    put(d.path / "t/d1/f1", "changed");                   // was one byte
    fs::remove(d.path / "t/d2/f2");                       // 63 bytes
    put(d.path / "t/d3/new", "not listed");
    // With the size unchanged, only hashing the content can tell that this file differs.
    put(d.path / "t/d2/f58", std::string((9 << 20) + 1024, 'x'));  // the largest, same size
    for (int threads : {1, 4}) {
        Result r = verify(d, m, threads);
        EXPECT_NE(r.text.find("CHANGED d1/f1\n"), std::string::npos) << r.text;
        EXPECT_NE(r.text.find("MISSING d2/f2\n"), std::string::npos) << r.text;
        EXPECT_NE(r.text.find("CHANGED d2/f58\n"), std::string::npos) << r.text;
        EXPECT_NE(r.text.find("EXTRA d3/new\n"), std::string::npos) << r.text;
        // Of the 59 listed files two changed and one is gone, which leaves 56. The extra file has
        // its own line and enters none of these counts.
        EXPECT_NE(r.text.find("verify: 56 OK, 2 CHANGED, 1 MISSING"), std::string::npos) << r.text;
        EXPECT_EQ(r.rc, 1);
    }
}

// Without a header the digest is the one asked for, else the name's suffix's;
// a header's digest wins over both.
TEST_P(DigestManifest, HeaderlessManifestTakesTheAskedDigest) {
    const Digest& dg = *GetParam();
    // Digests are told apart by address: each is a single global object, and the test parameters
    // point to those same objects.
    const Digest& other = &dg == &kSha256Digest ? kBlake3Digest : kSha256Digest;
    TempDir d;
    put(d.path / "t/a", "abc");
    Result rc;
    create(d, d.out("plain.txt"), 1, ManifestForm{&dg, true}, &rc);
    // The bytes are the same and only the name differs, so the suffix alone must select the digest
    // when none is asked for.
    fs::copy_file(d.out("plain.txt"), d.out(std::string("plain") + dg.suffix));
    create(d, d.out("header.txt"), 1, ManifestForm{&dg, false}, &rc);
    const std::string ok = "verify: 1 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n";
    EXPECT_EQ(verify(d, d.out("plain.txt"), 1, &dg).text, ok);
    EXPECT_EQ(verify(d, d.out(std::string("plain") + dg.suffix), 1).text, ok);
    // Asking for the wrong digest does no harm here because the header decides. The same request
    // on the headerless file below yields CHANGED.
    EXPECT_EQ(verify(d, d.out("header.txt"), 1, &other).text, ok);
    EXPECT_EQ(verify(d, d.out("plain.txt"), 1, &other).text,
              "CHANGED a\nverify: 0 OK, 1 CHANGED, 0 MISSING (see EXTRA lines above)\n");
}

// Files large enough to be hashed by several threads at once, on and beside
// the boundaries of the pieces they are cut into, beside small files of the
// same walk: the same lines with one thread as with many, each the digest of
// its file, and verify agrees on either count.
TEST_P(DigestManifest, LargeFilesSplitAcrossThreads) {
    const Digest& dg = *GetParam();
    TempDir d;
    std::mt19937_64 rng(77);
    const size_t mib = 1 << 20;
    std::vector<std::pair<std::string, std::string>> files;
    const size_t sizes[] = {8 * mib, 8 * mib + 1, 9 * mib - 1, 9 * mib + 1024, 12 * mib + 777};
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::string data(sizes[i], '\0');
        // Fills whole 8-byte words and leaves a remainder of up to seven zero bytes: 9 MiB - 1
        // leaves seven, 8 MiB + 1 leaves one. The last byte is then set to the file's index, so in
        // all but the first file it is not zero, and losing it would show in the digest.
        for (size_t k = 0; k + 8 <= data.size(); k += 8) {
            uint64_t x = rng();
            memcpy(&data[k], &x, 8);
        }
        data.back() = char(i);
        files.emplace_back("big" + std::to_string(i), std::move(data));
    }
    // Sizes run from 0 to 59 * 37 = 2183 bytes, so s0 is an empty file. With the five large files
    // this makes the 65 that verify reports below.
    for (int i = 0; i < 60; i++) files.emplace_back("small/s" + std::to_string(i), std::string(size_t(i) * 37, char(i)));
    for (const auto& f : files) put(d.path / "t" / f.first, f.second);

    Result r1, r15;
    // Both manifests are plain, so every line is an entry and the reading loop has no header to
    // skip.
    std::string one = create(d, d.out("one"), 1, ManifestForm{&dg, true}, &r1);
    std::string many = create(d, d.out("many"), 15, ManifestForm{&dg, true}, &r15);
    EXPECT_EQ(many, one);
    EXPECT_TRUE(r15.errors.empty());
    std::istringstream in(many);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        std::string rel = line.substr(dg.hex_len + 2);
        for (const auto& f : files) {
            if (f.first != rel) continue;
            EXPECT_EQ(line.substr(0, dg.hex_len), digest_hex_of(dg, f.second.data(), f.second.size())) << rel;
        }
        n++;
    }
    EXPECT_EQ(n, files.size());
    // The name "many" has no suffix and the manifest no header, so the digest must be passed;
    // otherwise the BLAKE3 run would be checked as SHA-256.
    for (int threads : {1, 15})
        EXPECT_EQ(verify(d, d.out("many"), threads, &dg).text,
                  "verify: 65 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n");
}

// The digest's name becomes part of the test's name, so it may hold only letters, digits and
// underscores, and no two digests may share one.
INSTANTIATE_TEST_SUITE_P(EachDigest, DigestManifest, testing::Values(&kSha256Digest, &kBlake3Digest),
                         [](const testing::TestParamInfo<const Digest*>& i) { return std::string(i.param->name); });

// Separates a header that names an unusable digest (unknown) from a line that is no v1 header
// (none). Names match by exact case, an empty digest= is unknown and does not fall back to
// SHA-256, and a v2 line is none even though it names blake3.
TEST(DigestHeader, WhatTheFirstLineSays) {
    const struct {
        const char* line;
        HeaderDigest want;
        const Digest* digest;
        const char* name;
    } cases[] = {
        {"# treeseal v1 root=/a b", HeaderDigest::known, &kSha256Digest, ""},
        {"# treeseal v1 digest=blake3 root=/x", HeaderDigest::known, &kBlake3Digest, ""},
        {"# treeseal v1 digest=sha3 root=/x", HeaderDigest::unknown, nullptr, "sha3"},
        {"# treeseal v1 digest=BLAKE3 root=/x", HeaderDigest::unknown, nullptr, "BLAKE3"},
        {"# treeseal v1 digest= root=/x", HeaderDigest::unknown, nullptr, ""},
        {"# treeseal v2 digest=blake3 root=/x", HeaderDigest::none, nullptr, ""},
        {"# a comment", HeaderDigest::none, nullptr, ""},
        {"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262  a", HeaderDigest::none, nullptr, ""},
        {"", HeaderDigest::none, nullptr, ""},
    };
    for (const auto& c : cases) {
        // Reset for each case, so a digest found for an earlier line cannot pass for this one's.
        const Digest* got = nullptr;
        std::string_view name;
        EXPECT_EQ(header_digest(c.line, &got, &name), c.want) << c.line;
        EXPECT_EQ(got, c.digest) << c.line;
        if (c.want == HeaderDigest::unknown) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
    EXPECT_EQ(manifest_header(ManifestForm{&kSha256Digest, false}, "r"), "# treeseal v1 root=r\n");
    EXPECT_EQ(manifest_header(ManifestForm{&kBlake3Digest, false}, "r"), "# treeseal v1 digest=blake3 root=r\n");
    EXPECT_EQ(manifest_header(ManifestForm{&kBlake3Digest, true}, "r"), "");
    EXPECT_FALSE(writes_comments(ManifestForm{&kSha256Digest, true}));
}

// Lookup by name is exact and gives null when nothing matches, whereas lookup by file name always
// gives a digest, with SHA-256 for endings it does not know. A bare "b3" has no dot and so does
// not count as the suffix.
TEST(DigestTable, NamesAndSuffixes) {
    EXPECT_EQ(digest_by_name("sha256"), &kSha256Digest);
    EXPECT_EQ(digest_by_name("blake3"), &kBlake3Digest);
    EXPECT_EQ(digest_by_name("BLAKE3"), nullptr);
    EXPECT_EQ(digest_by_name(""), nullptr);
    EXPECT_EQ(&digest_for_file_name("x/MANIFEST.b3"), &kBlake3Digest);
    EXPECT_EQ(&digest_for_file_name("x/MANIFEST.sha256"), &kSha256Digest);
    EXPECT_EQ(&digest_for_file_name("x/sums.txt"), &kSha256Digest);
    EXPECT_EQ(&digest_for_file_name("b3"), &kSha256Digest);
    // Holds for every entry of the table, so a digest added later is checked too: two hex digits
    // for each output byte, and no more than kHexMaxLen in all.
    for (const Digest* d : kDigests) {
        EXPECT_EQ(d->hex_len, 2 * d->out_len);
        EXPECT_LE(d->hex_len, kHexMaxLen);
    }
}

}  // namespace
