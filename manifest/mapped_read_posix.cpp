#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "manifest/platform.h"
#include "manifest/run_stop.h"
#include "manifest/start_thread.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace {

// Set while this thread reads a mapping: a file cut short under it raises SIGBUS
// at the missing page, which then ends that read instead of the process.
thread_local sigjmp_buf* t_mapped_read = nullptr;

void on_sigbus(int sig, siginfo_t*, void*) {
    if (sigjmp_buf* jb = t_mapped_read) siglongjmp(*jb, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool sigbus_handled() {
    static bool ok = [] {
        struct sigaction sa = {};
        sa.sa_sigaction = on_sigbus;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        return sigaction(SIGBUS, &sa, nullptr) == 0;
    }();
    return ok;
}

// Windows of this size: large enough that a call per window costs little beside
// hashing, small enough that the mapped pages a file holds (two windows) stay few.
constexpr uint64_t kMapWindow = 2 << 20;
// Address space taken at a time, however large the file.
constexpr uint64_t kMapRegion = uint64_t(1) << 30;

// The page tables of a window in one call; false when its pages are not all there
// (a file cut short). Where the system has no such call they come in as read.
bool fill(unsigned char* p, size_t len) { return madvise(p, len, MADV_POPULATE_READ) == 0 || errno == EINVAL; }

// False when the mapped bytes ran out under the read (SIGBUS).
bool consume_mapped(const unsigned char* p, size_t len,
                    const std::function<void(const unsigned char*, size_t)>& consume) {
    sigjmp_buf jb;
    if (sigsetjmp(jb, 1) != 0) {
        t_mapped_read = nullptr;
        return false;
    }
    t_mapped_read = &jb;
    consume(p, len);
    t_mapped_read = nullptr;
    return true;
}

// Fills the window after the one being read on a thread of its own, so the
// reading thread spends its time on the bytes alone.
class WindowFiller {
public:
    WindowFiller(unsigned char* region, size_t len)
        : region_(region), len_(len), windows_((len + kMapWindow - 1) / kMapWindow) {
        started_ = start_thread(&thread_, [this] { run(); });
    }
    ~WindowFiller() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // False when no thread could be started: the reader then takes each page as it comes.
    bool started() const { return started_; }

    // Waits until window i is filled; false when it could not be.
    bool wait(size_t i) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return filled_ > i || failed_ <= i; });
        return failed_ > i;
    }
    // Window i is read: its pages are given back, and the one after the next filled.
    void release(size_t i) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            released_ = i + 1;
        }
        cv_.notify_all();
    }

private:
    size_t window_len(size_t i) const { return size_t(std::min<uint64_t>(kMapWindow, len_ - i * kMapWindow)); }

    void run() {
        size_t given_back = 0;
        for (size_t i = 0; i < windows_; i++) {
            size_t released;
            {
                std::unique_lock<std::mutex> lock(mu_);
                cv_.wait(lock, [&] { return quit_ || i < released_ + 2; });
                if (quit_) return;
                released = released_;
            }
            // The pages a file holds stay few.
            for (; given_back < released; given_back++)
                madvise(region_ + given_back * kMapWindow, window_len(given_back), MADV_DONTNEED);
            bool ok = fill(region_ + i * kMapWindow, window_len(i));
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (ok) {
                    filled_ = i + 1;
                } else {
                    failed_ = i;
                }
            }
            cv_.notify_all();
            if (!ok) return;
        }
    }

    unsigned char* const region_;
    const size_t len_, windows_;
    std::mutex mu_;
    std::condition_variable cv_;
    size_t filled_ = 0, released_ = 0, failed_ = SIZE_MAX;
    bool quit_ = false;
    bool started_ = false;
    std::thread thread_;
};

// One region: window by window, each filled ahead, read, then given back.
bool read_region(unsigned char* region, size_t len, const std::function<void(const unsigned char*, size_t)>& consume) {
    WindowFiller filler(region, len);
    bool ahead = filler.started();
    for (size_t i = 0, off = 0; off < len; i++, off += kMapWindow) {
        size_t n = size_t(std::min<uint64_t>(kMapWindow, len - off));
        // A stopped run ends here too: the caller's next read sees the stop and gives up.
        if (manifest_stop_requested() || (ahead && !filler.wait(i)) || !consume_mapped(region + off, n, consume))
            return false;
        if (ahead) filler.release(i);
    }
    return true;
}

}  // namespace

// One mapping per region, and per window only calls that leave the map of the
// process as it is: threads reading large files at once do not wait for each
// other, as they would if each window were mapped and unmapped.
MappedRead platform_read_mapped(int fd, uint64_t size,
                                const std::function<void(const unsigned char*, size_t)>& consume) {
    if (!sigbus_handled()) return MappedRead::unavailable;
    for (uint64_t base = 0; base < size; base += kMapRegion) {
        size_t len = size_t(std::min(kMapRegion, size - base));
        void* region = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, off_t(base));
        if (region == MAP_FAILED) return base == 0 ? MappedRead::unavailable : MappedRead::failed;
        bool ok = read_region(static_cast<unsigned char*>(region), len, consume);
        munmap(region, len);
        if (!ok) return MappedRead::failed;
    }
    return lseek(fd, off_t(size), SEEK_SET) == off_t(size) ? MappedRead::done : MappedRead::failed;
}
