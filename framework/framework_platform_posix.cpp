/*
 * Provides the framework's operating-system services through POSIX calls. Most are a single call;
 * the wait loops around poll against a steady-clock deadline, so neither signals nor changes of
 * the wall clock stretch it.
 */
#include "framework/framework_platform.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

void pv_mkdir(const std::string& path) {
    ::mkdir(path.c_str(), 0777);
}

std::FILE* pv_fopen(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// lstat does not follow links, so a symbolic link is not a regular file here and stays.
void pv_remove_regular(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
}

bool pv_make_pipe(int fds[2]) {
    int p[2];
    if (::pipe(p) != 0) return false;
    fds[0] = p[0];
    fds[1] = p[1];
    return true;
}

// The added 1 rounds up: 0.0004 s becomes 1 ms, where 0 would make the caller's loop spin. Longer
// waits than an int can hold are capped, and the loop polls again for the rest.
static int timeout_ms(double remaining) {
    if (remaining > 2147483.0) return 2147483647;
    return static_cast<int>(remaining * 1000.0) + 1;
}

void pv_wait_readable(int fd, double seconds) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                       std::chrono::duration<double>(seconds));
    for (;;) {
        double remaining = std::chrono::duration<double>(deadline - clock::now()).count();
        if (remaining <= 0) return;
        pollfd p{fd, POLLIN, 0};  // poll ignores a negative fd and just sleeps
        int r = ::poll(&p, 1, timeout_ms(remaining));
        // A hang-up or an error on fd also ends the wait, as poll reports those unasked.
        if (r > 0) return;
        if (r < 0 && errno != EINTR) return;
        if (r < 0 && fd >= 0) continue;  // a signal: the handler may just have written the byte
        // With no descriptor to check again, a signal ends the sleep early.
        if (r < 0) return;
    }
}

void pv_write_wake_byte(int fd) {
    const char one = 1;
    ssize_t n = ::write(fd, &one, 1);
    (void)n;
}

bool pv_utc_now(std::tm& out) {
    std::time_t now = std::time(nullptr);
    return gmtime_r(&now, &out) != nullptr;
}

void pv_exit_now(int rc) { _exit(rc); }
