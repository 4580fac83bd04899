// Preloaded into treeseal or kvarn by fault_test.py to make one file operation fail
// or one file change at a chosen moment. Each variable names a file by the end of
// its path (a name, or a name with its folder: "d/big.bin"):
//   TS_FAULT_READ=NAME:N      read() or fread() of that file fails with EIO once N bytes came
//   TS_FAULT_PREAD=NAME:N     pread() of that file fails with EIO from byte N on, on any thread
//   TS_FAULT_SHORT=NAME:N     read() of that file gives at most N bytes a call, as some file systems do
//   TS_FAULT_RENAME=NAME      rename to that name fails with EIO
//   TS_FAULT_GROW=NAME        the file gets 4096 more bytes just before it is opened
//   TS_FAULT_SHRINK=NAME      the file is cut to half just before it is opened
//   TS_FAULT_VANISH=NAME      the file is removed just before it is opened
//   TS_FAULT_RMDIR=NAME       the folder is renamed away just before it is opened
//   TS_FAULT_CHURN=NAME       one byte is appended to the file each time fstat() reads its
//                             state: it changes between any two looks, however slow the reader
// Each other change happens once; only regular opens for reading are watched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_FD 4096

// Per thread, as descriptor numbers are: a hashing thread may have a table of its
// own, where the same number is another file. A file is read where it was opened.
static __thread long long g_read_left[MAX_FD];  // bytes before the read fault; -1 unwatched
static __thread long long g_read_most[MAX_FD];  // bytes a read gives at most; 0 unwatched
static __thread int g_ready;

static void setup(void) {
    if (g_ready) return;
    for (int i = 0; i < MAX_FD; ++i) g_read_left[i] = -1;
    g_ready = 1;
}

// True when path ends with the name in want, at a "/" boundary.
static int names(const char* path, const char* want, size_t want_len) {
    size_t n = strlen(path);
    if (!want_len || n < want_len || memcmp(path + n - want_len, want, want_len) != 0) return 0;
    return n == want_len || path[n - want_len - 1] == '/';
}

static int matches(const char* var, const char* path) {
    const char* v = getenv(var);
    if (!v) return 0;
    const char* colon = strchr(v, ':');
    return names(path, v, colon ? (size_t)(colon - v) : strlen(v));
}

// The fd's own path, so that names given relative to a folder fd still match; the
// calling thread's table, which a hashing thread may have of its own.
static void fd_path(int at, const char* name, char* out, size_t size) {
    if (name[0] == '/' || at == AT_FDCWD) {
        snprintf(out, size, "%s", name);
        return;
    }
    char link[64], dir[4096];
    snprintf(link, sizeof link, "/proc/thread-self/fd/%d", at);
    ssize_t n = readlink(link, dir, sizeof dir - 1);
    dir[n > 0 ? n : 0] = 0;
    snprintf(out, size, "%s/%s", dir, name);
}

static int g_done_grow, g_done_shrink, g_done_vanish, g_done_rmdir;

static void before_open(int at, const char* name, int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY) return;
    char path[8192];
    fd_path(at, name, path, sizeof path);
    if (!g_done_rmdir && matches("TS_FAULT_RMDIR", path)) {
        char away[8300];
        snprintf(away, sizeof away, "%s.gone", path);
        g_done_rmdir = rename(path, away) == 0;
    }
    if (flags & O_DIRECTORY) return;
    if (!g_done_grow && matches("TS_FAULT_GROW", path)) {
        FILE* f = fopen(path, "ab");
        if (f) {
            for (int i = 0; i < 4096; ++i) fputc('+', f);
            fclose(f);
            g_done_grow = 1;
        }
    }
    if (!g_done_shrink && matches("TS_FAULT_SHRINK", path)) {
        struct stat st;
        if (stat(path, &st) == 0 && truncate(path, st.st_size / 2) == 0) g_done_shrink = 1;
    }
    if (!g_done_vanish && matches("TS_FAULT_VANISH", path)) g_done_vanish = unlink(path) == 0;
}

static void after_open(int fd, int at, const char* name) {
    setup();
    if (fd < 0 || fd >= MAX_FD) return;
    g_read_left[fd] = -1;
    g_read_most[fd] = 0;
    const char* v = getenv("TS_FAULT_READ");
    const char* s = getenv("TS_FAULT_SHORT");
    if (!v && !s) return;
    char path[8192];
    fd_path(at, name, path, sizeof path);
    const char* colon = v ? strchr(v, ':') : NULL;
    if (colon && names(path, v, (size_t)(colon - v))) g_read_left[fd] = atoll(colon + 1);
    colon = s ? strchr(s, ':') : NULL;
    if (colon && names(path, s, (size_t)(colon - s))) g_read_most[fd] = atoll(colon + 1);
}

static int mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(ap, int) : 0;
}

int openat(int at, const char* name, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    va_list ap;
    va_start(ap, flags);
    int mode = mode_of(flags, ap);
    va_end(ap);
    before_open(at, name, flags);
    int fd = real(at, name, flags, mode);
    after_open(fd, at, name);
    return fd;
}

int open(const char* name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = mode_of(flags, ap);
    va_end(ap);
    return openat(AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = mode_of(flags, ap);
    va_end(ap);
    return openat(AT_FDCWD, name, flags, mode);
}

int openat64(int at, const char* name, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = mode_of(flags, ap);
    va_end(ap);
    return openat(at, name, flags, mode);
}

ssize_t read(int fd, void* buf, size_t len) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    setup();
    if (fd >= 0 && fd < MAX_FD && g_read_most[fd] > 0 && (long long)len > g_read_most[fd]) len = (size_t)g_read_most[fd];
    if (fd >= 0 && fd < MAX_FD && g_read_left[fd] >= 0) {
        if (g_read_left[fd] == 0) {
            errno = EIO;
            return -1;
        }
        if ((long long)len > g_read_left[fd]) len = (size_t)g_read_left[fd];
        ssize_t n = real(fd, buf, len);
        if (n > 0) g_read_left[fd] -= n;
        return n;
    }
    return real(fd, buf, len);
}

// The file is known by the path its descriptor has in the calling thread's table.
static long long pread_limit(int fd) {
    const char* v = getenv("TS_FAULT_PREAD");
    const char* colon = v ? strchr(v, ':') : NULL;
    if (!colon) return -1;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return -1;
    path[n] = 0;
    return names(path, v, (size_t)(colon - v)) ? atoll(colon + 1) : -1;
}

static ssize_t faulty_pread(ssize_t (*real)(int, void*, size_t, off_t), int fd, void* buf, size_t len, off_t off) {
    long long limit = pread_limit(fd);
    if (limit >= 0) {
        if (off >= limit) {
            errno = EIO;
            return -1;
        }
        if ((long long)(off + (off_t)len) > limit) len = (size_t)(limit - off);
    }
    return real(fd, buf, len, off);
}

ssize_t pread(int fd, void* buf, size_t len, off_t off) {
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    return faulty_pread(real, fd, buf, len, off);
}

ssize_t pread64(int fd, void* buf, size_t len, off_t off) {
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
    return faulty_pread(real, fd, buf, len, off);
}

static int rename_fails(int at, const char* to) {
    char path[8192];
    fd_path(at, to, path, sizeof path);
    if (!matches("TS_FAULT_RENAME", path)) return 0;
    errno = EIO;
    return 1;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return rename_fails(AT_FDCWD, to) ? -1 : real(from, to);
}

int renameat(int a, const char* from, int b, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return rename_fails(b, to) ? -1 : real(a, from, b, to);
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    return rename_fails(b, to) ? -1 : real(a, from, b, to, flags);
}

// Streams: fopen registers a watched file, fread then stops at the limit with the
// stream's error flag set, as a failing device would leave it (glibc's flag).
#define MAX_STREAMS 64
static struct {
    FILE* f;
    long long left;
} g_streams[MAX_STREAMS];

static FILE* watch_stream(FILE* f, const char* path, const char* mode) {
    const char* v = getenv("TS_FAULT_READ");
    const char* colon = v ? strchr(v, ':') : NULL;
    if (!f || !colon || mode[0] != 'r' || !names(path, v, (size_t)(colon - v))) return f;
    for (int i = 0; i < MAX_STREAMS; ++i) {
        if (!g_streams[i].f) {
            g_streams[i].f = f;
            g_streams[i].left = atoll(colon + 1);
            break;
        }
    }
    return f;
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (!real) real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    return watch_stream(real(path, mode), path, mode);
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

size_t fread(void* buf, size_t size, size_t count, FILE* f) {
    static size_t (*real)(void*, size_t, size_t, FILE*);
    if (!real) real = (size_t (*)(void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fread");
    for (int i = 0; size && i < MAX_STREAMS; ++i) {
        if (g_streams[i].f != f) continue;
        size_t fit = (size_t)(g_streams[i].left / (long long)size);
        if (fit < count) {
            size_t n = fit ? real(buf, size, fit, f) : 0;
            g_streams[i].left -= (long long)(n * size);
            f->_flags |= 0x20;  // _IO_ERR_SEEN: ferror() is true
            errno = EIO;
            return n;
        }
        size_t n = real(buf, size, count, f);
        g_streams[i].left -= (long long)(n * size);
        return n;
    }
    return real(buf, size, count, f);
}

int fclose(FILE* f) {
    static int (*real)(FILE*);
    if (!real) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    for (int i = 0; i < MAX_STREAMS; ++i)
        if (g_streams[i].f == f) g_streams[i].f = NULL;
    return real(f);
}

// A file that never holds still: the state fstat() gives is already old when it returns.
static void churn(int fd) {
    if (!getenv("TS_FAULT_CHURN") || fd < 0) return;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = 0;
    if (!matches("TS_FAULT_CHURN", path)) return;
    static int (*real_open)(int, const char*, int, ...);
    if (!real_open) real_open = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    int w = real_open(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    if (w < 0) return;
    ssize_t done = write(w, "+", 1);
    (void)done;
    close(w);
}

int fstat(int fd, struct stat* st) {
    static int (*real)(int, struct stat*);
    if (!real) real = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, "fstat");
    int rc = real(fd, st);
    if (rc == 0 && S_ISREG(st->st_mode)) churn(fd);
    return rc;
}

int fstat64(int fd, struct stat64* st) {
    static int (*real)(int, struct stat64*);
    if (!real) real = (int (*)(int, struct stat64*))dlsym(RTLD_NEXT, "fstat64");
    int rc = real(fd, st);
    if (rc == 0 && S_ISREG(st->st_mode)) churn(fd);
    return rc;
}
