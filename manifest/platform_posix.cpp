#include <dirent.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "manifest/platform.h"

bool platform_stat(const std::string& path, FileStatus* st) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) return false;
    st->kind = S_ISREG(sb.st_mode) ? FileKind::regular : S_ISDIR(sb.st_mode) ? FileKind::directory : FileKind::other;
    st->id = FileId{uint64_t(sb.st_dev), uint64_t(sb.st_ino), true};
    st->size = uint64_t(sb.st_size);
    return true;
}

bool platform_dirent_is_regular(const struct dirent* e) {
#ifdef _DIRENT_HAVE_D_TYPE
    return e->d_type == DT_REG;
#else
    return false;
#endif
}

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

std::string platform_temp_base() { return "/tmp"; }

uint32_t platform_tick_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

uint32_t platform_pid() { return uint32_t(getpid()); }

int platform_cpu_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

bool platform_stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int platform_terminal_columns() {
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}
