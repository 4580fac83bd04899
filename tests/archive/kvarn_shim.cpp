// Preloaded into kvarn by its tests to make races and signals happen at a
// chosen point instead of by timing luck.
//   KVARN_SHIM_RACE=1       renameat2 first creates the target ("intruder\n"),
//                           as if another program made it right after the check.
//   KVARN_SHIM_PAUSE=FILE   the first write or pwrite to a descriptor above 2
//                           creates FILE and then waits for a signal forever.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

extern "C" {

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "renameat2"));
    if (getenv("KVARN_SHIM_RACE")) {
        int fd = openat(newdirfd, newpath, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "intruder\n", 9);
            close(fd);
        }
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

static std::atomic<bool> g_paused{false};

static void pause_once(int fd) {
    const char* marker = getenv("KVARN_SHIM_PAUSE");
    if (marker && fd > 2 && !g_paused.exchange(true)) {
        int m = open(marker, O_WRONLY | O_CREAT, 0644);
        if (m >= 0) close(m);
        for (;;) pause();
    }
}

ssize_t write(int fd, const void* buf, size_t n) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "write"));
    pause_once(fd);
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
    pause_once(fd);
    return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite64"));
    pause_once(fd);
    return real(fd, buf, n, at);
}

}  // extern "C"
