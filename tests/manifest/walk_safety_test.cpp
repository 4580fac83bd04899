// The pieces that keep the walk and the reader honest: a file read while it changes,
// manifest paths that leave the tree, the pipeline's drain, and messages of any length.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/fmt.h"
#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/stable_read.h"

namespace fs = std::filesystem;

TEST(ReadUnchanged, ReadsOnceMoreAndGivesUpOnTheSecondChange) {
    // Set field by field: a stamp that gains a field needs no change here.
    auto stamp = [](uint64_t size, int64_t mtime_ns) {
        FileStamp s;
        s.size = size;
        s.mtime_ns = mtime_ns;
        return s;
    };
    const FileStamp a = stamp(10, 1), b = stamp(10, 2), c = stamp(11, 2), d = stamp(11, 3);
    struct Case {
        const char* name;
        std::vector<FileStamp> stamps;  // before and after each read, in turn
        std::vector<int> reads;         // what each read returns
        int want;
        size_t want_reads;
    } cases[] = {
        {"still", {a, a}, {0}, 0, 1},
        {"changed once, then still", {a, b, b, b}, {0, 0}, 0, 2},
        {"changed in size only", {a, c, c, c}, {0, 0}, 0, 2},
        {"changed twice", {a, b, b, c}, {0, 0}, kHashChanged, 2},
        {"changed, then changed back and on", {a, b, c, d}, {0, 0}, kHashChanged, 2},
        {"a read error is not retried", {a}, {kHashUnreadable}, kHashUnreadable, 1},
        {"a read error on the second read", {a, b, b}, {0, kHashUnreadable}, kHashUnreadable, 2},
    };
    for (const Case& k : cases) {
        size_t stamp = 0, reads = 0;
        int rc = read_unchanged(
            [&](FileStamp* st) {
                if (stamp >= k.stamps.size()) return false;
                *st = k.stamps[stamp++];
                return true;
            },
            [&](int attempt) {
                EXPECT_EQ(size_t(attempt), reads) << k.name;
                return k.reads[reads++];
            });
        EXPECT_EQ(rc, k.want) << k.name;
        EXPECT_EQ(reads, k.want_reads) << k.name;
    }
}

TEST(SplitInside, PathsThatLeaveTheTreeAreRefused) {
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    struct Case {
        std::string rel;
        bool inside;                     // on this system
        std::vector<std::string> names;  // when inside
    } cases[] = {
        {"a.txt", true, {"a.txt"}},
        {"sub/b.bin", true, {"sub", "b.bin"}},
        {"./sub//b.bin", true, {"sub", "b.bin"}},
        {"sub/", true, {"sub", "."}},  // a folder, never a listed file
        {".", true, {"."}},
        {"..", false, {}},
        {"../x", false, {}},
        {"sub/../../x", false, {}},
        {"sub/..", false, {}},
        {"/etc/passwd", false, {}},
        {"..x/y..", true, {"..x", "y.."}},
        {"a\\..\\x", !windows, {"a\\..\\x"}},
        {"\\x", !windows, {"\\x"}},
        {"C:/x", !windows, {"C:", "x"}},
        {"c:x", !windows, {"c:x"}},
        {"\\\\server\\share\\x", !windows, {"\\\\server\\share\\x"}},
        {"...", true, {"..."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        bool inside = platform_split_inside(c.rel, &names);
        if (windows && c.rel == "...") {
            EXPECT_FALSE(inside) << "Windows reads \"...\" as \"..\"";
            continue;
        }
        EXPECT_EQ(inside, c.inside) << c.rel;
        if (inside && c.inside) {
            EXPECT_EQ(names, c.names) << c.rel;
        }
    }
}

TEST(HashPipeline, DrainDeliversEverythingAndGoesOn) {
    fs::path root = fs::temp_directory_path() / ("ts-drain-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    std::ofstream(root / "f", std::ios::binary) << "hello manifest";
    for (int threads : {1, 4}) {
        size_t seen = 0, submitted = 0;
        HashPipeline p(threads, [&](const HashJob& j) {
            EXPECT_EQ(j.label, std::to_string(seen));
            EXPECT_EQ(j.rc, 0);
            seen++;
        });
        DirHandle dir = platform_open_dir(root.generic_string());
        ASSERT_TRUE(dir);
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < 100; i++) {
                HashJob job{.path = (root / "f").generic_string(), .label = std::to_string(submitted++)};
                job.dir = dir;
                job.name = std::string("f");  // not from the literal: a false -Wrestrict in GCC 12 at -O3
                p.submit(std::move(job));
            }
            p.drain();
            EXPECT_EQ(seen, size_t(round + 1) * 100) << threads;
        }
        p.finish();
        dir.reset();
        EXPECT_EQ(platform_open_dir_count(), 0) << "the jobs gave their folder back";
    }
    fs::remove_all(root);
}

// Folders a and b, each with a file f holding the folder's name.
struct TwoFolders {
    fs::path root = fs::temp_directory_path() / ("ts-two-" + std::to_string(std::random_device{}()));
    std::string want_a, want_b;  // the digests of a/f and b/f
    TwoFolders() {
        for (const char* d : {"a", "b"}) {
            fs::create_directories(root / d);
            std::ofstream(root / d / "f", std::ios::binary) << d;
        }
        want_a = digest("a");
        want_b = digest("b");
    }
    ~TwoFolders() { fs::remove_all(root); }
    std::string digest(const char* d) const {
        char hex[65];
        return hash_file((root / d / "f").generic_string().c_str(), hex) == 0 ? hex : "unreadable";
    }
};

#ifndef _WIN32
// The process's open descriptors (the main thread shares the process's table).
size_t process_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) n++;
    return n;
}

// The last handle of a directory may go on a hashing thread with a table of its
// own: the directory is then closed in the process's table, not whatever has its
// number in the thread's (here the thread's copy of another directory).
TEST(HashingThread, ADirectoryLetGoOnItIsClosedInTheProcesssTable) {
    TwoFolders two;
    const fs::path& root = two.root;
    const std::string &want_a = two.want_a, &want_b = two.want_b;
    std::thread([] { platform_hashing_thread_begin(); }).join();  // what the first one sets up stays
    const size_t before = process_descriptors();
    DirHandle b = platform_open_dir((root / "b").generic_string());
    ASSERT_TRUE(b);
    std::mutex mu;
    std::condition_variable cv;
    DirHandle given;  // handed to the thread, which lets it go; under mu
    int step = 0;
    std::vector<std::string> got;
    std::thread t([&] {
        platform_hashing_thread_begin();
        auto hash_in = [&](const PlatformDir* dir) {
            char hex[65];
            got.push_back(hash_file_at(dir, "f", hex) == 0 ? hex : "unreadable");
        };
        hash_in(b.get());
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return step == 1; });
        hash_in(given.get());
        given.reset();
        hash_in(b.get());
        step = 2;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        given = platform_open_dir((root / "a").generic_string());
        ASSERT_TRUE(given);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
    }
    t.join();
    EXPECT_EQ(got, (std::vector<std::string>{want_b, want_a, want_b}));
    b.reset();
    EXPECT_EQ(platform_open_dir_count(), 0);
    EXPECT_EQ(process_descriptors(), before);

}
#endif

// A hashing thread with a descriptor table of its own reaches the directories
// the process opens after it began through copies; a directory opened after
// another was closed (same number, maybe the same address) is never taken for it.
TEST(HashingThread, OwnDescriptorsFollowTheProcesssDirectories) {
    TwoFolders two;
    const fs::path& root = two.root;
    const std::string &want_a = two.want_a, &want_b = two.want_b;
    std::mutex mu;
    std::condition_variable cv;
    const PlatformDir* asked = nullptr;  // what the thread is to hash "f" in, under mu
    std::string got;
    bool stop = false;
    std::thread t([&] {
        platform_hashing_thread_begin();
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return asked || stop; });
            if (stop) return;
            char hex[65];
            got = hash_file_at(asked, "f", hex) == 0 ? hex : "unreadable";
            asked = nullptr;
            cv.notify_all();
        }
    });
    auto hash_in = [&](const DirHandle& dir) {
        std::unique_lock<std::mutex> lock(mu);
        asked = dir.get();
        cv.notify_all();
        cv.wait(lock, [&] { return !asked; });
        return got;
    };
    for (int round = 0; round < 3; round++) {
        DirHandle a = platform_open_dir((root / "a").generic_string());
        ASSERT_TRUE(a);
        EXPECT_EQ(hash_in(a), want_a) << round;
        a.reset();
        DirHandle b = platform_open_dir((root / "b").generic_string());
        ASSERT_TRUE(b);
        EXPECT_EQ(hash_in(b), want_b) << round;
        EXPECT_EQ(hash_in(b), want_b) << round;
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        stop = true;
    }
    cv.notify_all();
    t.join();

}

TEST(Fmt, LinesOfAnyLengthComeOutWhole) {
    for (size_t n : {0, 8180, 8191, 8192, 40000}) {
        std::string path(n, 'x');
        EXPECT_EQ(fmt("MISSING %s\n", path.c_str()), "MISSING " + path + "\n") << n;
    }
    EXPECT_EQ(fmt("%d %s", 7, "b"), "7 b");
}

// A folder renamed away between the listing and the walk's look at it is a folder
// that cannot be opened (and so is named), not a name that never was.
TEST(Listing, AFolderGoneAfterItWasListedStaysAFolder) {
    fs::path root = fs::temp_directory_path() / ("ts-gone-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "sub");
    DirHandle top = platform_open_dir(root.generic_string());
    ASSERT_TRUE(top);
    std::string name;
    bool regular = true;
    ASSERT_EQ(platform_read_dir(*top, &name, &regular), DirRead::entry);
    EXPECT_EQ(name, "sub");
    EXPECT_FALSE(regular);
    fs::rename(root / "sub", root.parent_path() / (root.filename().string() + "-away"));
    FileStatus st;
    ASSERT_TRUE(platform_stat_at(*top, name, &st));
    EXPECT_EQ(st.kind, FileKind::directory);
    EXPECT_FALSE(platform_open_subdir(*top, name));
    FileStatus never;
    EXPECT_FALSE(platform_stat_at(*top, "never-listed", &never));
    top.reset();
    fs::remove_all(root);
    fs::remove_all(root.parent_path() / (root.filename().string() + "-away"));
}
