#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/platform.h"
#include "manifest/progress_line.h"
#include "manifest/run_stop.h"
#include "tests/manifest/random_bytes.h"

namespace fs = std::filesystem;

namespace {

struct TempTree {
    fs::path root;
    TempTree() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("ts-engine-" + std::to_string(rd()));
        fs::create_directories(root);
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string path(const std::string& rel) const { return (root / rel).generic_string(); }
    void write(const std::string& rel, const std::string& data) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << data;
    }
};

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A tree wide and deep enough to keep every worker busy and reorder completions.
void fill_tree(const TempTree& t) {
    std::mt19937 rng(7);
    for (int d = 0; d < 12; d++)
        for (int f = 0; f < 40; f++) {
            size_t len = rng() % (f % 7 == 0 ? 300000 : 3000);
            std::string data = random_bytes(len, rng);
            // Names begin with append: GCC 12 at -O3 takes "d" + a temporary for an
            // overlapping copy (a false -Wrestrict).
            t.write(std::string("d").append(std::to_string(d)) + "/s" + std::to_string(f % 3) + "/f" + std::to_string(f), data);
        }
    // Large enough to be read through mappings, and more of them than are mapped at once.
    for (int d = 0; d < 6; d++) {
        std::string data = random_bytes((4 << 20) + size_t(d) * 1000003, rng);
        t.write(std::string("d").append(std::to_string(d * 2)) + "/big", data);
    }
}

struct CreateRun {
    std::string manifest;
    Result r;
};

CreateRun create_with(const TempTree& t, int threads, const std::string& out) {
    manifest_set_threads(threads);
    CreateRun run;
    create_step(t.root.generic_string(), out, run.r);
    run.manifest = slurp(out);
    manifest_set_threads(0);
    return run;
}

Result verify_with(const TempTree& t, int threads, const std::string& manifest) {
    manifest_set_threads(threads);
    Result r;
    verify_step(t.root.generic_string(), manifest, r);
    manifest_set_threads(0);
    return r;
}

}  // namespace

TEST(ThreadModes, CreateGivesTheSameBytes) {
    TempTree t;
    fill_tree(t);
    CreateRun one = create_with(t, 1, t.path("one.sha256"));
    CreateRun many = create_with(t, 8, t.path("many.sha256"));
    EXPECT_EQ(one.r.rc, 0);
    EXPECT_EQ(one.r.errors, many.r.errors);
    EXPECT_EQ(one.r.rc, many.r.rc);
    // The manifests differ only in the name of the other manifest, which each lists.
    auto strip = [](std::string s) {
        std::string out, line;
        std::istringstream in(s);
        while (std::getline(in, line))
            if (line.find(".sha256") == std::string::npos) out += line + "\n";
        return out;
    };
    EXPECT_EQ(strip(one.manifest), strip(many.manifest));
    EXPECT_GT(one.manifest.size(), 480u * 66);
}

// With workers, subdirectories are opened and listed on them ahead of the walk,
// and large files after subdirectories hashed before their turn: many
// subdirectories among files, a folder of more names than are read at a time
// with subdirectories on both sides of each piece, nested levels, and links that
// lead back up or sideways. The lines and their order are one thread's.
TEST(ThreadModes, DirectoriesReadAheadKeepTheWalksOrder) {
    TempTree t;
    for (int d = 0; d < 30; d++) {
        std::string dir = "top" + std::to_string(d);
        t.write(dir + "/a", "a" + dir);
        t.write("file" + std::to_string(d), dir);
        for (int s = 0; s < d % 4; s++) t.write(dir + "/s" + std::to_string(s) + "/deep/f", dir);
    }
    for (int i = 0; i < 2500; i++) {
        std::string n = std::to_string(i);
        t.write(i % 50 == 0 ? "wide/sub" + n + "/f" : "wide/f" + n, n);
    }
    // Large files the walk reaches after subtrees, which workers hash before their turn.
    std::mt19937 rng(3);
    for (const char* big : {"big0", "big1", "wide/big2", "top4/big3"}) {
        std::string data = random_bytes((4 << 20) + rng() % 100000, rng);
        t.write(big, data);
    }
#ifndef _WIN32
    fs::create_directory_symlink(t.root, t.root / "top3" / "up");
    fs::create_directory_symlink(t.root / "top5", t.root / "top7" / "side");
#endif
    CreateRun one = create_with(t, 1, t.path("../" + t.root.filename().string() + ".one"));
    EXPECT_EQ(one.r.rc, 0);
    EXPECT_GT(one.manifest.size(), 2600u * 66);
    // Hashing threads with descriptor tables of their own, and with the process's.
    for (bool own : {true, false}) {
        platform_allow_private_descriptors(own);
        for (int threads : {2, 8, 16}) {
            CreateRun many = create_with(t, threads, t.path("../" + t.root.filename().string() + ".many"));
            EXPECT_EQ(one.manifest, many.manifest) << threads << " own tables " << own;
            EXPECT_EQ(one.r.errors, many.r.errors) << threads;
            EXPECT_EQ(one.r.rc, many.r.rc) << threads;
        }
    }
    platform_allow_private_descriptors(true);
    fs::remove(t.root.parent_path() / (t.root.filename().string() + ".one"));
    fs::remove(t.root.parent_path() / (t.root.filename().string() + ".many"));
}

TEST(ThreadModes, VerifyGivesTheSameReport) {
    TempTree t;
    fill_tree(t);
    CreateRun made = create_with(t, 4, t.path("d0/MANIFEST.sha256"));
    ASSERT_EQ(made.r.rc, 0);
    ASSERT_EQ(made.r.errors, std::vector<std::string>{});
    t.write("d3/s1/f4", "changed");
    fs::remove(t.root / "d5/s0/f9");
    t.write("d7/new", "extra");
    t.write("d9/s2/another", "extra");
    fs::remove_all(t.root / "d11");
    Result one = verify_with(t, 1, t.path("d0/MANIFEST.sha256"));
    for (int threads : {2, 8, 16}) {
        Result many = verify_with(t, threads, t.path("d0/MANIFEST.sha256"));
        EXPECT_EQ(one.text, many.text) << threads;
        EXPECT_EQ(one.errors, many.errors);
        EXPECT_EQ(one.rc, many.rc);
    }
    EXPECT_EQ(one.rc, 1);
    EXPECT_NE(one.text.find("CHANGED d3/s1/f4\n"), std::string::npos);
    EXPECT_NE(one.text.find("MISSING d5/s0/f9\n"), std::string::npos);
    EXPECT_NE(one.text.find("EXTRA d7/new\n"), std::string::npos);
    EXPECT_NE(one.text.find("EXTRA d9/s2/another\n"), std::string::npos);
    EXPECT_NE(one.text.find("verify: 444 OK, 1 CHANGED, 41 MISSING"), std::string::npos) << one.text;
}

// A manifest several times the reader's block: its paths are kept as views into
// the blocks read, and must all still hold when the results and the EXTRA scan
// come to them. Long lines of files that are gone cross the blocks' ends.
TEST(ThreadModes, AManifestOfManyBlocksKeepsEveryPath) {
    TempTree t;
    for (int f = 0; f < 50; f++) t.write(std::string("d").append(std::to_string(f % 5)) + "/f" + std::to_string(f), std::to_string(f * f));
    CreateRun made = create_with(t, 1, t.path("m1"));
    ASSERT_EQ(made.r.rc, 0);
    std::istringstream lines(made.manifest);
    std::string line, big, want_missing;
    int entries = 0, gone = 0;
    while (std::getline(lines, line)) {
        big += line + "\n";
        if (line.empty() || line[0] == '#') continue;
        entries++;
        for (int k = 0; k < 40; k++, gone++) {
            std::string path = "gone/" + std::string(4200 + size_t(gone) % 97, 'p') + std::to_string(gone);
            big += std::string(64, '0') + "  " + path + "\n";
            want_missing += "MISSING " + path + "\n";
        }
    }
    ASSERT_EQ(entries, 50);
    ASSERT_GT(big.size(), size_t(8) << 20);
    t.write("big.sha256", big);
    Result one = verify_with(t, 1, t.path("big.sha256"));
    EXPECT_EQ(one.rc, 1);
    EXPECT_EQ(one.errors, std::vector<std::string>{});
    const char* kSummary = "verify: 50 OK, 0 CHANGED, 2000 MISSING (see EXTRA lines above)\n";
    // Every file OK, every gone path named whole in the manifest's order, and
    // nothing EXTRA but the other manifest.
    EXPECT_TRUE(one.text == want_missing + "EXTRA m1\n" + kSummary) << one.text.substr(one.text.size() > 200 ? one.text.size() - 200 : 0);
    for (int threads : {2, 8}) {
        Result many = verify_with(t, threads, t.path("big.sha256"));
        EXPECT_TRUE(one.text == many.text) << threads;
        EXPECT_EQ(one.errors, many.errors);
    }
}

TEST(HashPipeline, DeliversInSubmissionOrder) {
    TempTree t;
    for (int i = 0; i < 50; i++) t.write(std::string("f").append(std::to_string(i)), std::string(size_t(i % 5) * 100000, char(i)));
    for (int threads : {1, 3, 16}) {
        std::vector<std::string> seen;
        HashPipeline p(threads, [&](const HashJob& j) { seen.push_back(j.label); });
        for (int i = 0; i < 200; i++) {
            std::string name = i % 4 == 3 ? "absent" : std::string("f").append(std::to_string(i % 50));
            p.submit(t.path(name), std::to_string(i), i % 10 != 9);
        }
        p.finish();
        ASSERT_EQ(seen.size(), 200u);
        for (int i = 0; i < 200; i++) EXPECT_EQ(seen[size_t(i)], std::to_string(i));
    }
}

TEST(HashFile, MatchesKnownDigests) {
    TempTree t;
    std::string bytes;
    for (int i = 0; i < 256; i++) bytes += char(i);
    t.write("b", bytes);
    t.write("h", "hello manifest");
    t.write("e", "");
    char hex[65];
    ASSERT_EQ(hash_file(t.path("e").c_str(), hex), 0);
    EXPECT_STREQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_EQ(hash_file(t.path("b").c_str(), hex), 0);
    EXPECT_STREQ(hex, "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");
    EXPECT_EQ(hash_file(t.path("absent").c_str(), hex), -1);
}

#ifdef __GLIBC__
// A stream that fails after some bytes, as a disk with a bad sector does.
TEST(HashFile, ReadErrorMidFileIsAFailure) {
    struct Cookie {
        size_t left;
    } cookie{100000};
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, size_t n) -> ssize_t {
        auto* k = static_cast<Cookie*>(c);
        if (k->left == 0) {
            errno = EIO;
            return -1;
        }
        size_t take = n < k->left ? n : k->left;
        memset(buf, 'x', take);
        k->left -= take;
        return ssize_t(take);
    };
    FILE* f = fopencookie(&cookie, "r", io);
    ASSERT_NE(f, nullptr);
    char hex[65] = "";
    EXPECT_EQ(hash_stream(f, hex), -1);
    fclose(f);
}
#endif

TEST(ManifestLine, ScansLikeTheClassicFormat) {
    const std::string h(64, 'a');
    struct Case {
        std::string line;
        bool entry;
        std::string hash, path;
    } cases[] = {
        {h + "  a.txt", true, h, "a.txt"},
        {h + "  sub/b c.bin  ", true, h, "sub/b c.bin  "},
        {h + "   lead", true, h, " lead"},  // our writer's two blanks, then the name
        {"  " + h + "\tx", true, h, "x"},
        {"abc def", true, "abc", "def"},
        {h + "bcd rest", true, h, "bcd rest"},  // the hash is cut at 64 characters
        {h + "  x\r", true, h, "x\r"},
        {"# comment  x", false, "", ""},
        {"", false, "", ""},
        {"   ", false, "", ""},
        {h, false, "", ""},
        {h + "  ", false, "", ""},
        // Two blanks after 64 characters that are not one word: the classic scan.
        {std::string(10, 'a') + " " + std::string(53, 'b') + "  x", true, std::string(10, 'a'),
         std::string(53, 'b') + "  x"},
        {"#" + std::string(63, 'a') + "  x", false, "", ""},
        {h + "\t x", true, h, "x"},
    };
    for (const Case& c : cases) {
        std::string_view hash, path;
        bool got = parse_manifest_line(c.line, &hash, &path);
        EXPECT_EQ(got, c.entry) << c.line;
        if (got && c.entry) {
            EXPECT_EQ(hash, c.hash) << c.line;
            EXPECT_EQ(path, c.path) << c.line;
        }
    }
}

// Every byte value at places across the 64 characters of the hash, against the
// C library's own scan of the same format.
TEST(ManifestLine, EveryByteInTheHashScansLikeSscanf) {
    for (int c = 1; c < 256; c++) {
        for (int at : {0, 1, 7, 8, 9, 31, 56, 63}) {
            std::string line(64, 'a');
            line[at] = char(c);
            line += "  x y";
            // A backslash first is the escaped form, read in its own table below.
            if (c == '\\' && at == 0) continue;
            char want_hash[65] = "", want_path[1024] = "";
            bool want = sscanf(line.c_str(), "%64s %1023[^\n]", want_hash, want_path) == 2 && line[0] != '#';
            std::string_view hash, path;
            bool got = parse_manifest_line(line, &hash, &path);
            ASSERT_EQ(got, want) << "byte " << c << " at " << at;
            if (!want) continue;
            EXPECT_EQ(hash, want_hash) << "byte " << c << " at " << at;
            // sscanf skips blanks before the rest; the two-blank form keeps them.
            std::string_view rest = path.substr(path.find_first_not_of(" \t\n\v\f\r"));
            EXPECT_EQ(rest, want_path) << "byte " << c << " at " << at;
        }
    }
}

// The forms sha256sum and b3sum write, as sha256sum -c reads them; the path is
// the name once unescaped.
TEST(ManifestLine, ReadsWhatOtherToolsWrite) {
    const std::string h(64, 'a'), H(64, 'A'), d = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
    struct Case {
        std::string line;
        bool entry;
        std::string hash, path;
        bool escaped;
    } cases[] = {
        {h + " *bin", true, h, "bin", false},             // the binary marker
        {h + " **star", true, h, "*star", false},         // a name that begins with "*"
        {h + "  *star", true, h, "*star", false},         // two blanks: the "*" is the name's
        {"\\" + h + "  a\\nb", true, h, "a\nb", true},   // escaped newline
        {"\\" + h + "  a\\\\b", true, h, "a\\b", true},  // escaped backslash
        {"\\" + h + "  cr\\r", true, h, "cr\r", true},
        {"\\" + h + " *a\\nb", true, h, "a\nb", true},
        {"\\" + h + "  a\\tb", false, "", "", true},      // no such escape
        {"\\" + h + "  end\\", false, "", "", true},      // cut escape
        {"SHA256 (a b) = " + d, true, d, "a b", false},  // BSD tag, digits in either case
        {"SHA256 (x) = y) = " + h, true, h, "x) = y", false},
        {"\\SHA256 (a\\nb) = " + h, true, h, "a\nb", true},
        {"SHA256 (a) = " + h.substr(1), true, "SHA256", "(a) = " + h.substr(1), false},  // a short digest: no tag
        {"MD5 (a) = " + h, true, "MD5", "(a) = " + h, false},
        {H + "  a", true, H, "a", false},
        {h + "  ./a/b", true, h, "a/b", false},           // find . | xargs sha256sum
        {h + "  ././a", true, h, "a", false},
        {h + "  ./", true, h, "./", false},
        {h + "  .hidden", true, h, ".hidden", false},
    };
    for (const Case& c : cases) {
        EntryLine e;
        bool got = parse_entry_line(c.line, &e);
        std::string name;
        if (got && e.escaped) got = unescape_name(e.path, &name);
        if (got && !e.escaped) name = std::string(e.path);
        EXPECT_EQ(got, c.entry) << c.line;
        if (!got || !c.entry) continue;
        EXPECT_EQ(e.hash, c.hash) << c.line;
        EXPECT_EQ(name, c.path) << c.line;
        EXPECT_EQ(e.escaped, c.escaped) << c.line;
    }
}

// Another digest's length: the same forms with 8 digits.
TEST(ManifestLine, TheDigestLengthIsAParameter) {
    EntryLine e;
    ASSERT_TRUE(parse_entry_line("01234567  a", &e, 8, "X8"));
    EXPECT_EQ(e.hash, "01234567");
    EXPECT_EQ(e.path, "a");
    ASSERT_TRUE(parse_entry_line("X8 (b) = 89abcdef", &e, 8, "X8"));
    EXPECT_EQ(e.hash, "89abcdef");
    EXPECT_EQ(e.path, "b");
    ASSERT_TRUE(parse_entry_line("\\01234567 *c\\n", &e, 8, "X8"));
    EXPECT_EQ(e.path, "c\\n");
    EXPECT_TRUE(e.escaped);
}

// What a terminal is shown of a name: no byte that moves the cursor or ends the line.
TEST(ManifestLine, NamesOnATerminal) {
    using namespace std::string_literals;
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"plain", "plain"},
        {"a\nb", "a\\nb"},
        {"\x1b[2J", "\\x1b[2J"},
        {"back\\slash", "back\\\\slash"},
        {"nul\0x"s, "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b", "c1\\u009b"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"\xc2", "\xc2"},
        {"ünï ✓", "ünï ✓"},
    };
    for (const Case& c : cases) EXPECT_EQ(terminal_safe(c.name), c.shown) << c.name;
}

// Every byte escapes and comes back; only backslash, LF and CR need it.
TEST(ManifestLine, EscapedNamesRoundTrip) {
    std::string all;
    for (int c = 1; c < 256; c++) all += char(c);
    for (const std::string& name : {all, std::string("\\\\n"), std::string("\n\r\\"), std::string("plain")}) {
        std::string back;
        ASSERT_TRUE(unescape_name(escape_name(name), &back));
        EXPECT_EQ(back, name);
        EXPECT_EQ(escape_name(name).find_first_of("\n\r"), std::string::npos);
    }
    for (int c = 1; c < 256; c++)
        EXPECT_EQ(name_needs_escape(std::string(1, char(c))), c == '\\' || c == '\n' || c == '\r') << c;
}

std::vector<std::string> read_lines(const TempTree& t, const std::string& content) {
    t.write("m", content);
    FILE* f = fopen(t.path("m").c_str(), "rb");
    std::vector<std::string> lines;
    if (!f) return {"cannot open"};
    ManifestLines in(f);
    std::string_view line;
    while (read_manifest_line(in, &line)) lines.push_back(std::string(line));
    fclose(f);
    return lines;
}

// Kept lines stay whole after the reader has moved on, also those that crossed a
// block's end or were longer than a block.
TEST(ManifestLine, KeptLinesLastAsLongAsTheReader) {
    TempTree t;
    std::string content;
    std::vector<std::string> want;
    for (size_t len : {0, 1, 15, 16, 17, 3, 40, 2, 100, 7}) {
        want.push_back(std::string(len, char('a' + want.size())));
        content += want.back() + "\n";
    }
    want.push_back("end");
    content += "end";
    t.write("m", content);
    FILE* f = fopen(t.path("m").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ManifestLines in(f, 16, true);
    std::vector<std::string_view> views;
    std::string_view line;
    while (read_manifest_line(in, &line)) views.push_back(line);
    fclose(f);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), want);
}

TEST(ManifestLine, ReadsLinesOfAnyLength) {
    TempTree t;
    std::string long_path(5000, 'p');
    std::vector<std::string> lines = read_lines(t, "# header\n" + std::string(64, 'f') + "  " + long_path + "\nlast");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "# header");
    std::string_view hash, path;
    ASSERT_TRUE(parse_manifest_line(lines[1], &hash, &path));
    EXPECT_EQ(path, long_path);
    EXPECT_EQ(lines[2], "last");
}

// The first line decides: CR LF there means one CR is dropped before every LF;
// an LF manifest keeps a CR that belongs to a name.
TEST(ManifestLine, LineEndingsFollowTheFirstLine) {
    using namespace std::string_literals;
    const std::string edge(65536 - 5 - 1, 'x');  // puts a CR last in the first read, its LF first in the next
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"# h\r\nA\r\nB\r\n", {"# h", "A", "B"}},
        {"# h\r\nA\r\r\nB\n", {"# h", "A\r", "B"}},
        {"# h\r\nA\nB\r", {"# h", "A", "B\r"}},
        {"# h\nA\r\nB\r\n", {"# h", "A\r", "B\r"}},
        {"# h\nname ending in CR\r\n", {"# h", "name ending in CR\r"}},
        {"\r\n\r\n", {"", ""}},
        {"\r", {"\r"}},
        {"# h\0hidden\nA\0B\n\0\n"s, {"# h\0hidden"s, "A\0B"s, "\0"s}},
        {"# h\r\n" + edge + "\r\nnext\r\n", {"# h", edge, "next"}},
        {"# h\n" + edge + "\r\nnext\n", {"# h", edge + "\r", "next"}},
        // A byte-order mark goes before the first line only, with either ending.
        {"\xEF\xBB\xBF# h\r\nA\r\n", {"# h", "A"}},
        {"\xEF\xBB\xBF# h\nA\n", {"# h", "A"}},
        {"\xEF\xBB\xBF", {}},
        {"# h\n\xEF\xBB\xBF" "A\n", {"# h", "\xEF\xBB\xBF" "A"}},
    };
    TempTree t;
    for (const Case& c : cases) EXPECT_EQ(read_lines(t, c.content), c.lines) << c.content.substr(0, 40);
}

// A run asked to stop: create and update keep the old manifest and leave no new
// file; verify counts only what it read and says it was cancelled.
TEST(RunStop, CreateUpdateAndVerifyStopped) {
    TempTree t;
    fill_tree(t);
    const std::string dir = t.path("d0"), man = t.path("d0/MANIFEST.sha256");
    Result first;
    create_step(dir, man, first);
    ASSERT_EQ(first.rc, 0);
    const std::string old = slurp(man);
    struct Case {
        int threads;
        std::string step;
    } cases[] = {{1, "create"}, {4, "create"}, {1, "update"}, {4, "update"}, {1, "verify"}, {4, "verify"}};
    for (const Case& c : cases) {
        manifest_set_threads(c.threads);
        manifest_request_stop();
        Result r;
        if (c.step != "verify") {
            if (c.step == "create") {
                create_step(dir, man, r);
            } else {
                update_step(dir, man, r);
            }
            EXPECT_EQ(r.rc, 1);
            ASSERT_FALSE(r.errors.empty());
            EXPECT_EQ(r.errors.back(), "treeseal: " + c.step + " cancelled; " + man + " left as it was");
            EXPECT_EQ(r.text, "");
        } else {
            verify_step(dir, man, r);
            EXPECT_EQ(r.rc, 1);
            EXPECT_NE(r.text.find("verify cancelled after 0 of "), std::string::npos) << r.text;
            EXPECT_EQ(r.text.find("MISSING d"), std::string::npos) << "a stopped file counted as missing";
            EXPECT_EQ(r.text.find("EXTRA"), std::string::npos);
        }
        manifest_clear_stop();
        EXPECT_EQ(slurp(man), old) << c.threads;
        for (const auto& e : fs::directory_iterator(t.root / "d0"))
            EXPECT_EQ(e.path().filename().string().rfind(".MANIFEST.sha256.tmp-", 0), std::string::npos)
                << e.path();
    }
    manifest_set_threads(0);
    // Cleared, the same runs go through.
    Result again;
    verify_step(dir, man, again);
    EXPECT_EQ(again.rc, 0);
    EXPECT_NE(again.text.find("verify: "), std::string::npos);
}

// A watched run shows the names of the files it reads, and a newer one each time the
// line is read.
TEST(RunStop, WatchedRunShowsThePathsItReads) {
    TempTree t;
    const std::string dir = t.path("slow");
    fs::create_directories(dir);
    // Sparse files: quick to make, each read in pieces, and slow enough together
    // that the run is still going while it is watched.
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        names.push_back(dir + "/f" + std::to_string(i));
        std::ofstream(names.back(), std::ios::binary).close();
        fs::resize_file(names.back(), (4 << 20) - 4096);
    }
    std::sort(names.begin(), names.end());
    progress_set_watched(true);
    for (int threads : {1, 4}) {
        manifest_set_threads(threads);
        Result r;
        std::atomic<bool> done{false};
        std::thread run([&] {
            create_step(dir, t.path("out.sha256"), r);
            done = true;
        });
        std::vector<std::string> seen;
        bool empty_after_a_path = false;
        // Until two different names have shown, or the run has ended.
        while (!done && seen.size() < 2) {
            ProgressNow p;
            if (progress_now(&p)) {
                if (!p.path.empty() && (seen.empty() || seen.back() != p.path)) seen.push_back(p.path);
                if (p.path.empty() && !seen.empty()) empty_after_a_path = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        manifest_request_stop();
        run.join();
        manifest_clear_stop();
        ASSERT_EQ(seen.size(), 2u) << threads << " threads: the run ended before it showed two paths ("
                                   << seen.size() << " seen); make the tree slower";
        for (const std::string& p : seen)
            EXPECT_TRUE(std::binary_search(names.begin(), names.end(), p)) << threads << " threads: " << p;
        EXPECT_FALSE(empty_after_a_path) << threads << " threads";
    }
    progress_set_watched(false);
    manifest_set_threads(0);
}

// A stop while a file is read, mapped or in pieces: the file is not listed or counted.
TEST(RunStop, StopDuringALargeFile) {
    TempTree t;
    for (size_t size : {size_t(3) << 20, size_t(64) << 20}) {  // read in pieces, and through mappings
        const std::string dir = t.path("big" + std::to_string(size));
        fs::create_directories(dir);
        std::ofstream(dir + "/file", std::ios::binary) << std::string(size, 'x');
        char hex[65];
        // The stop comes once the file is open, so the reading itself must see it.
        auto stop_once_open = [](const FileStamp&) {
            manifest_request_stop();
            return true;
        };
        EXPECT_EQ(hash_file_at(nullptr, dir + "/file", hex, nullptr, nullptr, stop_once_open), kHashStopped) << size;
        manifest_clear_stop();
        EXPECT_EQ(hash_file_at(nullptr, dir + "/file", hex), 0) << size;
        manifest_request_stop();
        EXPECT_EQ(hash_file_at(nullptr, dir + "/file", hex), kHashStopped) << size;  // not even opened
        manifest_clear_stop();
    }
}
