// update with threads looks at the listed files' stamps beside the walk and
// makes the kept files' lines there; with one thread the walk does all of it
// itself. Both must write the same manifest and say the same lines, whatever
// the listing's pieces, the look's chunks and the folders in between.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/manifest_read.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

struct TempDir : TestFolder {
    TempDir() : TestFolder("ts-update-") { fs::create_directories(path / "t"); }
    // Names are UTF-8 on both builds.
    fs::path at(const std::string& rel) const { return path / "t" / fs::path(std::u8string(rel.begin(), rel.end())); }
    std::string tree() const { return (path / "t").generic_string(); }
    std::string out(const std::string& name) const { return (path / name).generic_string(); }
};

// A wide folder past one listing piece (1024 names), folders whose files and
// subfolders come mixed in the listing, names that need escaping, and files a
// pattern leaves out.
std::vector<std::string> fill(const TempDir& d) {
    std::vector<std::string> files;
    auto add = [&](const std::string& rel) {
        put(d.at(rel), "data of " + rel);
        files.push_back(rel);
    };
    for (int i = 0; i < 1100; i++) add("wide/w" + std::to_string(i));
    for (int k = 0; k < 6; k++) {
        std::string dir = "d" + std::to_string(k);
        for (int i = 0; i < 150; i++) {
            add(dir + "/f" + std::to_string(i));
            if (i % 40 == 0) add(dir + "/s" + std::to_string(i) + "/g");
        }
        put(d.at(dir + "/x" + std::to_string(k) + ".o"), "left out");
    }
    add("top");
    add("d0/s0/deeper/h");
    add("d1/blank and \xc3\xa9\xc3\xbc");
#ifndef _WIN32
    add("d2/back\\slash");
    add("d2/line\nfeed");
#endif
    return files;
}

struct Outcome {
    std::string text;
    std::vector<std::string> errors;
    int rc;
    std::string manifest;
};

Outcome update(const TempDir& d, const std::string& stamped, int threads, const std::string& name) {
    const std::string path = d.out(name);
    fs::copy_file(stamped, path);
    manifest_set_threads(threads);
    Result r;
    update_step(d.tree(), path, r);
    manifest_set_threads(0);
    return Outcome{r.text, r.errors, r.rc, slurp(path)};
}

TEST(UpdateThreads, SameManifestAndLinesForAnyThreads) {
    TempDir d;
    std::vector<std::string> files = fill(d);
    CreateOptions options;
    options.stamps = true;
    options.rules.excludes = {"*.o"};
    const std::string stamped = d.out("stamped");
    Result made;
    create_step(d.tree(), stamped, made, options);
    ASSERT_EQ(made.rc, 0);
    ASSERT_TRUE(made.errors.empty());

    // Every outcome, spread over the tree: edited (another size), touched only
    // (the same content with a later time), gone, and new.
    const auto later = fs::last_write_time(d.at("top")) + std::chrono::hours(1);
    int edited = 0, touched = 0, gone = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const fs::path p = d.at(files[i]);
        if (i % 97 == 5) {
            put(p, "edited, longer than it was: " + files[i]);
            edited++;
        } else if (i % 101 == 7) {
            fs::last_write_time(p, later);
            touched++;
        } else if (i % 89 == 3) {
            fs::remove(p);
            gone++;
        }
    }
    const std::vector<std::string> added = {"wide/new", "d3/new", "d4/s40/new", "brand/new/file"};
    for (const std::string& rel : added) put(d.at(rel), "new " + rel);

    Outcome one = update(d, stamped, 1, "one");
    EXPECT_EQ(one.rc, 0);
    EXPECT_TRUE(one.errors.empty());
    const long listed = long(files.size()), now = listed - gone + long(added.size());
    const std::string summary = "update: wrote " + d.out("one") + " (" + std::to_string(now) + " files): " +
                                std::to_string(added.size()) + " ADDED, " + std::to_string(edited) + " UPDATED, " +
                                std::to_string(gone) + " REMOVED, " + std::to_string(listed - gone - edited) +
                                " unchanged (" + std::to_string(edited + touched) + " read again)\n";
    ASSERT_GE(one.text.size(), summary.size());
    EXPECT_EQ(one.text.substr(one.text.size() - summary.size()), summary);
    EXPECT_EQ(one.manifest.find("x0.o"), std::string::npos);

    // Twice at the most threads, so an order that depends on who finishes first shows.
    int round = 0;
    for (int threads : {2, 4, 15, 15}) {
        const std::string name = "many" + std::to_string(round++);
        Outcome many = update(d, stamped, threads, name);
        EXPECT_EQ(many.rc, one.rc) << threads << " threads";
        EXPECT_EQ(many.errors, one.errors) << threads << " threads";
        EXPECT_EQ(many.manifest, one.manifest) << threads << " threads";
        std::string text = many.text;
        const std::string shown = d.out(name), want = d.out("one");
        text.replace(text.find(shown), shown.size(), want);
        EXPECT_EQ(text, one.text) << threads << " threads";
    }
}

// The table of paths made on several threads, shard by shard, answers as the
// one made on the calling thread: the first entry of a path listed twice, and
// nothing for a path not listed.
TEST(UpdateThreads, TableOfPathsSameForAnyThreads) {
    std::vector<std::string> paths;
    for (int i = 0; i < 50000; i++) paths.push_back("d" + std::to_string(i % 300) + "/f" + std::to_string(i));
    for (int i = 0; i < 50000; i += 7) paths.push_back(paths[size_t(i)]);  // listed again, later
    for (int i = 0; i < 30; i++) paths.push_back("same");
    std::vector<ManifestEntry> entries;
    for (const std::string& p : paths) entries.push_back(ManifestEntry{"", p, ""});
    const ListedPaths one(entries, 1);
    std::vector<std::string> absent = {"", "d0", "d0/", "d1/f0", "same ", "f1"};
    for (int i = 0; i < 500; i++) absent.push_back("d" + std::to_string(i) + "/g" + std::to_string(i));
    for (int threads : {2, 3, 8, 0}) {
        const ListedPaths many(entries, threads);
        size_t differ = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            differ += many.first_of_path(i) != one.first_of_path(i);
            differ += many.find(entries[i].path) != one.find(entries[i].path);
        }
        for (const std::string& p : absent) {
            EXPECT_EQ(one.find(p), -1) << p;
            differ += many.find(p) != -1;
        }
        EXPECT_EQ(differ, 0u) << threads << " threads";
    }
    EXPECT_EQ(one.find("same"), 50000 + (50000 + 6) / 7);
    EXPECT_EQ(one.find(paths[7]), 7);
    EXPECT_FALSE(one.first_of_path(50001));
    EXPECT_TRUE(one.first_of_path(7));
}

}  // namespace
