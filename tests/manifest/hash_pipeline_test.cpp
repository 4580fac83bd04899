// The hashing pipeline under load: more jobs than its ring holds, a slow file
// at the head while the ring fills, and runs too short to wake a worker.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "manifest/hash_pipeline.h"
#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/sha256.h"
#include "tests/manifest/random_bytes.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root;
    // files[0] is large: past a claim's bytes (1 MiB) and the size read through mappings (4 MiB).
    std::vector<std::string> files;
    std::vector<std::string> digests;
    std::vector<uint64_t> sizes;

    Fixture() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("ts-pipeline-" + std::to_string(rd()));
        fs::create_directories(root);
        std::mt19937 rng(11);
        for (int i = 0; i < 10; i++) {
            std::string data = random_bytes(i == 0 ? 4 * 1024 * 1024 + 3 : size_t(rng() % 5000), rng);
            // By append: GCC 12 at -O3 takes "f" + a temporary for an overlapping copy (a false -Wrestrict).
            std::string p = (root / std::string("f").append(std::to_string(i))).generic_string();
            std::ofstream(p, std::ios::binary) << data;
            char hex[65];
            EXPECT_EQ(hash_file(p.c_str(), hex), 0);
            files.push_back(p);
            digests.push_back(hex);
            sizes.push_back(data.size());
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

struct Expect {
    std::string label;
    bool hash;
    int rc;
    std::string hex;
};

// Job i: the large file twice in a row now and then, an absent file, a pass-through, or a small file.
// With settle, the workers are given time to go to sleep before the first job;
// with sizes, each job carries its file's size.
std::vector<Expect> run(const Fixture& fx, int threads, int jobs, bool settle = false, bool sizes = false) {
    std::vector<Expect> want, got;
    HashPipeline p(threads, [&](const HashJob& j) { got.push_back({j.label, j.hash, j.rc, j.rc == 0 && j.hash ? j.hex : ""}); });
    if (settle) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < jobs; i++) {
        std::string label = std::to_string(i);
        if (i % 13 == 0) {
            p.submit((fx.root / "absent").generic_string(), label);
            want.push_back({label, true, -1, ""});
        } else if (i % 17 == 0) {
            p.submit(fx.files[1], label, false);
            want.push_back({label, false, 0, ""});
        } else {
            size_t f = i % 2000 == 1 || i % 2000 == 2 ? 0 : 1 + size_t(i) % 9;
            p.submit(fx.files[f], label, true, sizes ? fx.sizes[f] : 0);
            want.push_back({label, true, 0, fx.digests[f]});
        }
    }
    p.finish();
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        EXPECT_EQ(got[i].label, want[i].label) << threads << " threads, job " << i;
        EXPECT_EQ(got[i].hash, want[i].hash) << threads << " threads, job " << i;
        EXPECT_EQ(got[i].rc, want[i].rc) << threads << " threads, job " << i;
        EXPECT_EQ(got[i].hex, want[i].hex) << threads << " threads, job " << i;
        if (::testing::Test::HasFailure()) break;
    }
    return got;
}

}  // namespace

TEST(HashPipelineLoad, MoreJobsThanTheRingInOrder) {
    Fixture fx;
    // 10,000 jobs pass a ring of a few thousand slots more than once, with the
    // large file at the head while the ring is full.
    for (int threads : {1, 2, 7, 16}) run(fx, threads, 10000);
    for (int threads : {2, 16}) run(fx, threads, 10000, false, true);
}

TEST(HashPipelineLoad, RunsShorterThanAWakeBatchComplete) {
    Fixture fx;
    for (int jobs : {0, 1, 2, 5, 31, 33})
        for (int threads : {2, 16}) run(fx, threads, jobs, true);
}

TEST(HashFile, DirectoryIsNotAFile) {
    Fixture fx;
    char hex[65];
    EXPECT_EQ(hash_file(fx.root.generic_string().c_str(), hex), -1);
}

#ifndef _WIN32
TEST(HashFile, FifoAndDeviceAreRefusedWithoutBlocking) {
    Fixture fx;
    const std::string fifo = (fx.root / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    char hex[65];
    EXPECT_EQ(hash_file(fifo.c_str(), hex), -1);  // no writer: a blocking open would never return
    EXPECT_EQ(hash_file("/dev/zero", hex), -1);   // endless: a read loop would never end
}
#endif

// Small files end at the short read that reaches their size, large ones are read
// through mappings, in windows; the stdio stream is the plain reference. Sizes
// around the read buffer, the mapping threshold and the window.
TEST(HashFile, FastReadsGiveTheReferenceDigest) {
    Fixture fx;
    std::mt19937 rng(5);
    const size_t mib = 1 << 20;
    for (size_t size : {size_t(0), size_t(1), size_t(1024), size_t(65535), size_t(65536), size_t(65537),
                        size_t(131072), 4 * mib - 1, 4 * mib, 4 * mib + 1, 8 * mib - 64, 8 * mib + 12345,
                        13 * mib + 7}) {
        std::string data = random_bytes(size, rng);
        std::string p = (fx.root / "large").generic_string();
        std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
        char got[65], want[65];
        ASSERT_EQ(hash_file(p.c_str(), got), 0) << size;
        FILE* f = fopen(p.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(hash_stream(f, want), 0);
        fclose(f);
        EXPECT_STREQ(got, want) << size;
    }
}

#ifndef _WIN32
// A file whose size says less than it holds (as in /proc) is read to its end.
TEST(HashFile, SizeBelowTheContentIsReadToTheEnd) {
    FILE* f = fopen("/proc/version", "rb");
    if (!f) GTEST_SKIP() << "no /proc/version";
    char got[65], want[65];
    ASSERT_EQ(hash_stream(f, want), 0);
    fclose(f);
    ASSERT_EQ(hash_file("/proc/version", got), 0);
    EXPECT_STREQ(got, want);
    EXPECT_STRNE(want, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // not empty
}

// A file cut short under a mapping raises SIGBUS at the missing page: the read
// reports it and the process goes on. Mapping more than the file holds gives
// the same pages as a file truncated while it is read.
TEST(HashFile, MappedReadOfAShrunkFileFails) {
    Fixture fx;
    const std::string p = (fx.root / "short").string();
    std::ofstream(p, std::ios::binary) << std::string(5 << 20, 'x');
    int fd = open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    size_t fed = 0;
    bool all_x = true;
    MappedRead r = platform_read_mapped(fd, 9 << 20, [&](const unsigned char* b, size_t n) {
        for (size_t i = 0; i < n; i++) all_x = all_x && b[i] == 'x';
        fed += n;
    });
    close(fd);
    EXPECT_EQ(r, MappedRead::failed);
    EXPECT_EQ(fed, size_t(4 << 20));  // the windows before the end, whole
    EXPECT_TRUE(all_x);
}
#endif

// A shared file read by offset from threads with tables of their own, as the
// pieces of a large file are: each read gives the bytes at its offset, a read
// past the end (the file shrank) fails without calling back, and the thread
// reads the next file it is given after leaving one.
TEST(HashFile, SharedReadsFromOtherThreads) {
    Fixture fx;
    std::mt19937 rng(5);
    std::string data = random_bytes(3 << 20, rng);
    const std::string paths[2] = {(fx.root / "shared0").string(), (fx.root / "shared1").string()};
    for (const std::string& p : paths) std::ofstream(p, std::ios::binary) << data;
    data[0] ^= 1;  // the second file differs in its first byte
    std::ofstream(paths[1], std::ios::binary | std::ios::in | std::ios::out) << data[0];
    int fds[2];
    SharedFile* shared[2];
    for (int i = 0; i < 2; i++) {
        fds[i] = platform_open_file(nullptr, paths[i], nullptr);
        ASSERT_GE(fds[i], 0);
        shared[i] = platform_share_file(fds[i], data.size());
        ASSERT_NE(shared[i], nullptr);
    }
    auto reads_back = [&](int i, uint64_t at, size_t len) {
        bool same = false;
        bool read = platform_read_shared(shared[i], at, len, [&](const unsigned char* p, size_t n) {
            std::string want = data.substr(size_t(at), len);
            if (i == 0 && at == 0) want[0] ^= 1;
            same = n == len && memcmp(p, want.data(), n) == 0;
        });
        return read && same;
    };
    std::vector<std::thread> readers;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&, t] {
            platform_hashing_thread_begin();
            bool all = true;
            for (int i = 0; i < 2; i++) {
                for (uint64_t at = uint64_t(t) * 4096; at + 65536 <= data.size(); at += 700 * 1024 + 1)
                    all = all && reads_back(i, at, 65536);
                bool called = false;
                all = all && !platform_read_shared(shared[i], data.size() - 10, 11,
                                                   [&](const unsigned char*, size_t) { called = true; });
                all = all && !called;
                platform_leave_shared();
            }
            ok[size_t(t)] = all;
        });
    for (std::thread& r : readers) r.join();
    for (int t = 0; t < 4; t++) EXPECT_TRUE(ok[size_t(t)]) << "reader " << t;
    EXPECT_TRUE(reads_back(1, 0, 4096));  // the owner's own descriptor
    for (int i = 0; i < 2; i++) {
        platform_unshare_file(shared[i]);
        platform_close_file(fds[i]);
    }
}

// Jobs as the walk gives them for names the directory calls regular: relative to an
// open directory, size unknown. Large files met inside a claimed run send the rest
// of the run back to the other workers; the order and the digests stay those of
// one thread. A name that has gone is unreadable; one whose identity is on the
// skip list is left out.
TEST(HashPipelineLoad, UnknownSizesAndSkippedFilesKeepTheOrder) {
    Fixture fx;
    DirHandle dir = platform_open_dir(fx.root.generic_string());
    ASSERT_TRUE(dir);
    FileStatus big;
    ASSERT_TRUE(platform_stat(fx.files[0], &big));
    const std::vector<FileId> skip = {big.id};
    auto run_all = [&](int threads, const std::vector<FileId>* skip_ids) {
        std::vector<std::pair<std::string, std::string>> got;  // label, hex or rc
        HashPipeline p(threads, [&](const HashJob& j) {
            got.push_back({j.label, j.rc == 0 ? std::string(j.hex) : std::to_string(j.rc)});
        });
        for (int i = 0; i < 1000; i++) {
            // Runs of large files side by side (four in every hundred), small ones between, now and then a name that has gone.
            size_t f = i % 100 < 4 ? 0 : 1 + size_t(i) % 9;
            std::string name = i % 97 == 5 ? "gone" : std::string("f").append(std::to_string(f));
            p.submit(HashJob{.path = name, .label = std::to_string(i), .dir = dir, .name = name, .skip_ids = skip_ids});
        }
        p.finish();
        return got;
    };
    std::vector<FileId> none;
    auto one = run_all(1, &none);
    ASSERT_EQ(one.size(), 1000u);
    for (size_t i = 0; i < one.size(); i++) {
        size_t f = i % 100 < 4 ? 0 : 1 + i % 9;
        EXPECT_EQ(one[i].second, i % 97 == 5 ? std::to_string(kHashUnreadable) : fx.digests[f]) << i;
    }
    for (int threads : {2, 16}) EXPECT_EQ(run_all(threads, &none), one) << threads;
#ifndef _WIN32
    // Windows tells no file identities through the C runtime (nor do its directories
    // say a name is regular, so the walk never skips by identity there).
    auto skipped = run_all(16, &skip);
    ASSERT_EQ(skipped.size(), 1000u);
    for (size_t i = 0; i < skipped.size(); i++)
        EXPECT_EQ(skipped[i].second, i % 100 < 4 && i % 97 != 5 ? std::to_string(kHashSkipped) : one[i].second) << i;
#endif
}
