#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manifest/platform.h"

namespace {

std::atomic<int> g_open_dirs{0};
std::atomic<uint64_t> g_dir_serial{0};
// Set on a hashing thread that has a table of its own: the process's
// descriptors are then reached through a copy.
thread_local bool t_private = false;

// A directory is the process's descriptor, but its last handle may go on a
// thread with a table of its own, where that number is another file or none.
// Such a directory is closed by the next thread that shares the process's table.
std::mutex g_orphans_mu;
std::vector<std::pair<DIR*, int>> g_orphans;
std::atomic<bool> g_have_orphans{false};

void close_dir_now(DIR* stream, int fd) {
    if (stream)
        closedir(stream);
    else
        close(fd);
    g_open_dirs--;
}

void close_orphans() {
    if (t_private || !g_have_orphans.load()) return;
    std::vector<std::pair<DIR*, int>> gone;
    {
        std::lock_guard<std::mutex> lock(g_orphans_mu);
        gone.swap(g_orphans);
        g_have_orphans = false;
    }
    for (auto& [stream, fd] : gone) close_dir_now(stream, fd);
}

FileStatus status_of(const struct stat& sb) {
    FileStatus st;
    st.kind = S_ISREG(sb.st_mode) ? FileKind::regular : S_ISDIR(sb.st_mode) ? FileKind::directory : FileKind::other;
    st.id = FileId{uint64_t(sb.st_dev), uint64_t(sb.st_ino), true};
    st.size = uint64_t(sb.st_size);
    return st;
}

}  // namespace

struct PlatformDir {
    int fd = -1;
    uint64_t serial = ++g_dir_serial;  // tells a directory from a later one at the same address
    DIR* stream = nullptr;  // made on the first read; it then owns fd
    bool last_was_dir = false;  // what the reader said of the name it gave last
    std::string last_name;      // kept only when last_was_dir
    explicit PlatformDir(int f) : fd(f) { g_open_dirs++; }
    ~PlatformDir() {
        if (!t_private) {
            close_dir_now(stream, fd);
            close_orphans();
            return;
        }
        std::lock_guard<std::mutex> lock(g_orphans_mu);
        g_orphans.emplace_back(stream, fd);
        g_have_orphans = true;
    }
    PlatformDir(const PlatformDir&) = delete;
    PlatformDir& operator=(const PlatformDir&) = delete;
};

bool platform_stat(const std::string& path, FileStatus* st) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) return false;
    *st = status_of(sb);
    return true;
}

bool platform_lstat(const std::string& path, FileStatus* st) {
    struct stat sb;
    if (lstat(path.c_str(), &sb) != 0) return false;
    *st = status_of(sb);
    return true;
}

static DirHandle open_dir_at(int at, const char* name) {
    close_orphans();
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_shared<PlatformDir>(fd);
}

DirHandle platform_open_dir(const std::string& path) { return open_dir_at(AT_FDCWD, path.c_str()); }

DirHandle platform_open_subdir(const PlatformDir& parent, const std::string& name) {
    return open_dir_at(parent.fd, name.c_str());
}

DirHandle platform_open_parent(const PlatformDir& dir) { return open_dir_at(dir.fd, ".."); }

FileId platform_dir_id(const PlatformDir& dir) {
    struct stat sb;
    if (fstat(dir.fd, &sb) != 0) return FileId{};
    return FileId{uint64_t(sb.st_dev), uint64_t(sb.st_ino), true};
}

int platform_open_dir_count() {
    close_orphans();
    return g_open_dirs.load();
}

DirRead platform_read_dir(PlatformDir& dir, std::string* name, bool* regular, bool* link) {
    // The stream takes over fd, which stays usable for the *at calls.
    if (!dir.stream && !(dir.stream = fdopendir(dir.fd))) return DirRead::error;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir.stream);
        if (!e) return errno ? DirRead::error : DirRead::end;
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        *name = n;
#ifdef _DIRENT_HAVE_D_TYPE
        *regular = e->d_type == DT_REG;
        dir.last_was_dir = e->d_type == DT_DIR;
        if (dir.last_was_dir) dir.last_name = n;
        unsigned char type = e->d_type;
#else
        *regular = false;
        unsigned char type = DT_UNKNOWN;
#endif
        if (link) {
            struct stat sb;
            *link = type == DT_LNK ||
                    (type == DT_UNKNOWN && fstatat(dir.fd, n, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(sb.st_mode));
        }
        return DirRead::entry;
    }
}

bool platform_stat_at(const PlatformDir& dir, const std::string& name, FileStatus* st) {
    struct stat sb;
    if (fstatat(dir.fd, name.c_str(), &sb, 0) == 0) {
        *st = status_of(sb);
        return true;
    }
    // A folder the reader has just listed and that is gone now (renamed away): still
    // a folder, so the walk's open fails and names it instead of dropping it unsaid.
    if (errno == ENOENT && dir.last_was_dir && name == dir.last_name) {
        *st = FileStatus{FileKind::directory, FileId{}, 0};
        return true;
    }
    return false;
}

namespace {

void stamp_of(const struct stat& sb, FileStamp* st) {
    st->size = uint64_t(sb.st_size);
    st->mtime_ns = int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    st->ctime_ns = int64_t(sb.st_ctim.tv_sec) * 1000000000 + sb.st_ctim.tv_nsec;
    st->id = FileId{uint64_t(sb.st_dev), uint64_t(sb.st_ino), true};
}

}  // namespace

namespace {

std::atomic<bool> g_private_allowed{true};

// The process as a descriptor, to copy descriptors out of its table; -1 when
// the system cannot.
int process_handle() {
    static int fd = [] {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
        int p = int(syscall(SYS_pidfd_open, getpid(), 0));
        if (p < 0) return -1;
        // Copying may be refused (by a sandbox) even where it exists.
        int probe = int(syscall(SYS_pidfd_getfd, p, p, 0));
        if (probe < 0) {
            close(p);
            return -1;
        }
        close(probe);
        return p;
#else
        return -1;
#endif
    }();
    return fd;
}

// The last directories this thread opened files in, as copies in its own table.
struct CopiedDir {
    uint64_t serial = 0;
    int fd = -1;
};
constexpr int kCopiedDirs = 8;
thread_local CopiedDir t_copied[kCopiedDirs];
thread_local int t_copied_next = 0;

// dir's descriptor as this thread may use it; -1 (EBADF) when it cannot be copied.
int dir_fd(const PlatformDir& dir) {
    if (!t_private) return dir.fd;
    for (const CopiedDir& c : t_copied)
        if (c.fd >= 0 && c.serial == dir.serial) return c.fd;
#if defined(SYS_pidfd_getfd)
    int fd = int(syscall(SYS_pidfd_getfd, process_handle(), dir.fd, 0));
#else
    int fd = -1;
#endif
    if (fd < 0) return -1;
    CopiedDir& slot = t_copied[t_copied_next];
    t_copied_next = (t_copied_next + 1) % kCopiedDirs;
    if (slot.fd >= 0) close(slot.fd);
    slot = CopiedDir{dir.serial, fd};
    return fd;
}

}  // namespace

void platform_allow_private_descriptors(bool allow) { g_private_allowed = allow; }

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer knows descriptors by number across the whole process: the same
// number in two tables would look like a race to it.
constexpr bool kPrivateTables = false;
#else
constexpr bool kPrivateTables = true;
#endif

void platform_hashing_thread_begin() {
    if (!kPrivateTables || !g_private_allowed || process_handle() < 0) return;
    // A table of its own begins as a copy of the process's: under a low limit the
    // copies and the directories copied in would leave no room for a file.
    if (platform_descriptor_limit() < 1024) return;
    // The copy of the table holds what the process had open now; the thread
    // closes none of it, and it goes when the thread ends.
    if (unshare(CLONE_FILES) == 0) t_private = true;
}

// A file several threads read by offset, each into a buffer of its own: no
// mapping, so no page tables to fill and empty. A thread with a table of its
// own cannot use the owner's descriptor; it opens the file the owner holds
// through /proc once, and closes that copy when it leaves the file.
struct SharedFile {
    int fd;  // the owner's
    long owner;  // its thread
    bool owner_private;
    uint64_t serial;
    std::string path;  // the owner's descriptor in /proc
    dev_t dev;
    ino_t ino;
};

namespace {

std::atomic<uint64_t> g_shared_serial{0};
// This thread's copy of a shared file's descriptor.
thread_local uint64_t t_shared_serial = 0;
thread_local int t_shared_fd = -1;

long this_thread() {
    static thread_local long tid = long(syscall(SYS_gettid));
    return tid;
}

bool same_file(int fd, const SharedFile& f) {
    struct stat sb;
    return fstat(fd, &sb) == 0 && sb.st_dev == f.dev && sb.st_ino == f.ino;
}

int open_copy(const SharedFile& f) {
    int fd = open(f.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !same_file(fd, f)) {
        close(fd);
        return -1;
    }
    return fd;
}

// f's descriptor as this thread may read it; -1 when it cannot be opened.
int shared_fd(const SharedFile& f) {
    if ((!t_private && !f.owner_private) || this_thread() == f.owner) return f.fd;
    if (t_shared_serial == f.serial) return t_shared_fd;
    platform_leave_shared();
    t_shared_fd = open_copy(f);
    t_shared_serial = f.serial;
    return t_shared_fd;
}

}  // namespace

SharedFile* platform_share_file(int fd, uint64_t size) {
    struct stat sb;
    if (size == 0 || fstat(fd, &sb) != 0) return nullptr;
    auto* f = new SharedFile{fd, this_thread(), t_private, ++g_shared_serial,
                             "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(this_thread()) +
                                 "/fd/" + std::to_string(fd),
                             sb.st_dev, sb.st_ino};
    // Without /proc the others could not read it: the owner then reads it alone.
    int probe = open_copy(*f);
    if (probe < 0) {
        delete f;
        return nullptr;
    }
    close(probe);
    return f;
}

bool platform_read_shared(SharedFile* f, uint64_t offset, size_t len,
                          const std::function<void(const unsigned char*, size_t)>& consume) {
    // A piece at a time, so it stays in the processor's cache between read and use.
    static thread_local std::vector<unsigned char> buf;
    int fd = shared_fd(*f);
    if (fd < 0) return false;
    if (buf.size() < len) buf.resize(len);
    long n = platform_read_file_at(fd, offset, buf.data(), len);
    if (n < 0 || size_t(n) != len) return false;  // a read error, or the file shrank
    consume(buf.data(), len);
    return true;
}

void platform_leave_shared() {
    if (t_shared_fd >= 0) close(t_shared_fd);
    t_shared_fd = -1;
    t_shared_serial = 0;
}

void platform_unshare_file(SharedFile* f) { delete f; }

int platform_open_file(const PlatformDir* dir, const std::string& name, FileStamp* stamp) {
    int fd = openat(dir ? dir_fd(*dir) : AT_FDCWD, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        int err = S_ISREG(sb.st_mode) ? errno : ENODEV;
        close(fd);
        errno = err;
        return -1;
    }
    if (stamp) stamp_of(sb, stamp);
    return fd;
}

void platform_close_file(int fd) { close(fd); }

long platform_read_file(int fd, void* buf, size_t len) {
    for (;;) {
        long n = long(read(fd, buf, len));
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool platform_rewind_file(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

long platform_read_file_at(int fd, uint64_t offset, void* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, static_cast<char*>(buf) + got, len - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return long(got);
}

bool platform_file_stamp(int fd, FileStamp* st) {
    struct stat sb;
    if (fstat(fd, &sb) != 0) return false;
    stamp_of(sb, st);
    return true;
}

bool platform_stamp_at(const PlatformDir& dir, const std::string& name, FileStamp* st) {
    struct stat sb;
    int fd = dir_fd(dir);
    if (fd < 0 || fstatat(fd, name.c_str(), &sb, 0) != 0 || !S_ISREG(sb.st_mode)) return false;
    stamp_of(sb, st);
    return true;
}

bool platform_split_inside(std::string_view rel, std::vector<std::string>* names) {
    names->clear();
    if (!rel.empty() && rel[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        size_t end = rel.find('/', start);
        std::string name(rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (name == "..") return false;
        if (!name.empty() && name != ".") names->push_back(std::move(name));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A trailing "/" (or nothing but "." and "/") names a directory, never a listed file.
    if (names->empty() || rel.back() == '/') names->push_back(".");
    return true;
}

std::string platform_beside(const std::string& path, const std::string& name) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

std::string platform_last_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Files in /dev and /proc are the system's (/dev/stdout, /dev/full, /proc/self/fd/1):
// never replaced, even where a link there leads to a regular file.
static bool in_system_dir(const std::string& path) {
    struct stat p;
    if (stat(platform_beside(path, ".").c_str(), &p) != 0) return false;
    for (const char* sys : {"/dev", "/proc"}) {
        struct stat s;
        if (stat(sys, &s) == 0 && s.st_dev == p.st_dev) return true;
    }
    return false;
}

WriteMode platform_write_mode(const std::string& path) {
    struct stat sb;
    if (lstat(path.c_str(), &sb) != 0) return WriteMode::replace;
    if (S_ISREG(sb.st_mode)) return WriteMode::replace;
    if (!S_ISLNK(sb.st_mode)) return WriteMode::direct;
    // A link is replaced, never written through, wherever it leads (one planted at the
    // manifest's place may lead to a disk or a FIFO); only the system's own are used.
    return in_system_dir(path) ? WriteMode::direct : WriteMode::replace;
}

bool platform_may_write(const std::string& path) {
    struct stat sb;
    if (lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return true;
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

FILE* platform_create_new(const std::string& path, const std::string& like) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat sb;
    if (lstat(like.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) (void)fchmod(fd, sb.st_mode & 07777);
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(path.c_str());
        errno = err;
    }
    return f;
}

bool platform_sync_file(FILE* f) { return fflush(f) == 0 && fsync(fileno(f)) == 0; }

void platform_write_behind(FILE* f, uint64_t offset, uint64_t len) {
#ifdef SYNC_FILE_RANGE_WRITE
    // A pipe or a device refuses it, which is as good as done.
    (void)sync_file_range(fileno(f), off_t(offset), off_t(len), SYNC_FILE_RANGE_WRITE);
#else
    (void)f, (void)offset, (void)len;
#endif
}

bool platform_replace_file(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    // The new name is on the disk only once its directory is.
    int fd = open(platform_beside(to, ".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

bool platform_remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

FILE* platform_fopen(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

FILE* platform_open_direct(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

bool platform_stream_file(FILE* f, FileId* id) {
    struct stat sb;
    if (fstat(fileno(f), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
    *id = FileId{uint64_t(sb.st_dev), uint64_t(sb.st_ino), true};
    return true;
}

bool platform_same_stream(FILE* a, FILE* b) {
    struct stat sa, sb;
    return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void platform_binary_stdin() {}

bool platform_mkdir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool platform_remove_tree(const std::string& path) {
    struct stat sb;
    if (lstat(path.c_str(), &sb) != 0) return false;
    if (!S_ISDIR(sb.st_mode)) return unlink(path.c_str()) == 0;
    bool ok = true;
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            ok = platform_remove_tree(path + "/" + name) && ok;
        }
        closedir(d);
    } else {
        ok = false;
    }
    return rmdir(path.c_str()) == 0 && ok;
}

std::string platform_temp_base() {
    const char* v = getenv("TMPDIR");
    std::string base = v && v[0] == '/' ? v : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

uint32_t platform_tick_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

uint32_t platform_pid() { return uint32_t(getpid()); }

int platform_descriptor_limit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 1 << 20) return 1 << 20;
    return int(rl.rlim_cur);
}

int platform_cpu_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

namespace {

// Two texts, so the one a signal may be writing is never the one being replaced.
char g_erase[2][1024];
std::atomic<size_t> g_erase_len[2];
std::atomic<int> g_erase_current{-1};
// The unfinished new manifest, removed by the handler; empty when none.
char g_remove_path[4096];
std::atomic<bool> g_remove_set{false};
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
bool g_interrupt_installed[3];
int g_interrupt_users = 0;  // the erase text and the file to remove, each one user
std::mutex g_interrupt_mu;

void on_interrupt(int sig) {
    if (g_remove_set.load()) unlink(g_remove_path);
    int i = g_erase_current.load();
    if (i >= 0) {
        ssize_t ignored = write(STDERR_FILENO, g_erase[i], g_erase_len[i].load());
        (void)ignored;
    }
    // Ends the process as the signal would have: it is blocked until this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The handler stays while either user needs it; signals the program handles
// itself are left alone.
void use_interrupt_handler(bool use) {
    std::lock_guard<std::mutex> lock(g_interrupt_mu);
    g_interrupt_users += use ? 1 : -1;
    constexpr size_t n = sizeof kInterruptSignals / sizeof kInterruptSignals[0];
    for (size_t k = 0; k < n; k++) {
        if (g_interrupt_users > 0 && !g_interrupt_installed[k]) {
            struct sigaction old;
            if (sigaction(kInterruptSignals[k], nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction sa = {};
            sa.sa_handler = on_interrupt;
            sigemptyset(&sa.sa_mask);
            g_interrupt_installed[k] = sigaction(kInterruptSignals[k], &sa, nullptr) == 0;
        } else if (g_interrupt_users == 0 && g_interrupt_installed[k]) {
            struct sigaction sa = {};
            sa.sa_handler = SIG_DFL;
            sigemptyset(&sa.sa_mask);
            sigaction(kInterruptSignals[k], &sa, nullptr);
            g_interrupt_installed[k] = false;
        }
    }
}

}  // namespace

void platform_erase_on_interrupt(const char* erase, size_t len) {
    bool was = g_erase_current.load() >= 0;
    if (!erase) {
        g_erase_current.store(-1);
        if (was) use_interrupt_handler(false);
        return;
    }
    int next = g_erase_current.load() == 0 ? 1 : 0;
    len = std::min(len, sizeof g_erase[next]);
    memcpy(g_erase[next], erase, len);
    g_erase_len[next].store(len);
    g_erase_current.store(next);
    if (!was) use_interrupt_handler(true);
}

void platform_hold_interrupts(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterruptSignals) sigaddset(&set, sig);
    pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void platform_remove_unfinished() {
    if (g_remove_set.exchange(false)) unlink(g_remove_path);
}

void platform_remove_on_interrupt(const std::string& path) {
    bool was = g_remove_set.load();
    g_remove_set.store(false);
    if (!path.empty() && path.size() < sizeof g_remove_path) {
        memcpy(g_remove_path, path.c_str(), path.size() + 1);
        g_remove_set.store(true);
    }
    if (was != g_remove_set.load()) use_interrupt_handler(g_remove_set.load());
}

bool platform_stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
bool platform_stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int platform_terminal_columns() {
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}
