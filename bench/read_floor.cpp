// Reads every regular file below a folder and hashes nothing: the time the
// system's copy out of its cache takes on its own, which no digest that reads
// the files can beat. bench/blake3_bench.py sets it beside treeseal's create.
// Not a test.
//   read_floor DIR [THREADS]   prints "files bytes"; THREADS: one per processor it may use
// Each file is opened, examined, read and examined again, as treeseal does; a
// large file is read in 512 KiB pieces that the threads share.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kPiece = 512 << 10;

struct Piece {
    size_t file;
    uint64_t at, len;
};

bool list(const std::string& dir, std::vector<std::string>* files, std::vector<uint64_t>* sizes) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    std::vector<std::string> subdirs;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(path);
        } else if (S_ISREG(st.st_mode)) {
            files->push_back(path);
            sizes->push_back(uint64_t(st.st_size));
        }
    }
    closedir(d);
    for (const std::string& s : subdirs)
        if (!list(s, files, sizes)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: read_floor DIR [THREADS]\n");
        return 2;
    }
    // One thread per processor it may run on.
    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    unsigned threads = unsigned(argc > 2 ? atoi(argv[2]) : cpus);
    if (threads == 0) threads = 1;
    std::vector<std::string> files;
    std::vector<uint64_t> sizes;
    if (!list(argv[1], &files, &sizes)) {
        perror(argv[1]);
        return 1;
    }
    std::vector<Piece> pieces;
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); i++) {
        total += sizes[i];
        if (sizes[i] == 0) pieces.push_back({i, 0, 0});
        for (uint64_t at = 0; at < sizes[i]; at += kPiece) pieces.push_back({i, at, std::min(kPiece, sizes[i] - at)});
    }
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> got{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::unique_ptr<unsigned char[]> buf(new unsigned char[kPiece]);
        uint64_t n_got = 0;
        // A thread keeps its file open for the next piece of the same file.
        size_t open_file = SIZE_MAX;
        int fd = -1;
        struct stat st;
        auto let_go = [&] {
            if (fd < 0) return;
            fstat(fd, &st);
            close(fd);
            fd = -1;
        };
        for (size_t i; (i = next.fetch_add(1)) < pieces.size();) {
            const Piece& p = pieces[i];
            if (p.file != open_file) {
                let_go();
                open_file = p.file;
                fd = open(files[p.file].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || fstat(fd, &st) != 0) {
                    failed = true;
                    let_go();
                    continue;
                }
            }
            if (fd < 0) continue;
            for (uint64_t done = 0; done < p.len;) {
                ssize_t n = pread(fd, buf.get(), size_t(p.len - done), off_t(p.at + done));
                if (n <= 0) {
                    failed = true;
                    break;
                }
                done += uint64_t(n);
                n_got += uint64_t(n);
            }
        }
        let_go();
        got += n_got;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; t++) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    printf("%zu %llu\n", files.size(), static_cast<unsigned long long>(got.load()));
    if (failed || got != total) {
        fprintf(stderr, "read_floor: read %llu of %llu bytes\n", static_cast<unsigned long long>(got.load()),
                static_cast<unsigned long long>(total));
        return 1;
    }
    return 0;
}
