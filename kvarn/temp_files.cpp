/*
 * Keeps one temporary file's name in globals where a signal handler can reach it, and moves
 * finished files into place. The handler unlinks the file only while the flag is set, so tracking
 * writes the name between clearing and setting that flag.
 */
#include "kvarn/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kvarn {

namespace {

struct Tracked {
    int dir = AT_FDCWD;
    char name[PATH_MAX + 1] = {};
};
Tracked g_temp;
std::atomic<bool> g_temp_set{false};

void on_signal(int sig) {
    if (g_temp_set.load()) unlinkat(g_temp.dir, g_temp.name, 0);
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one is delivered on return, with the
    // default action.
    raise(sig);
}

// Every signal that ends a run from outside: a closed terminal and Ctrl-\ as well.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t stop_signals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kStopSignals) sigaddset(&s, sig);
    return s;
}

}  // namespace

void remove_temp_on_signal() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

void track_temp(int dir, const std::string& name) {
    g_temp_set.store(false);
    g_temp.dir = dir;
    snprintf(g_temp.name, sizeof g_temp.name, "%s", name.c_str());
    // A truncated name could belong to another file, so one that did not fit is left untracked.
    g_temp_set.store(name.size() < sizeof g_temp.name);
}

void forget_temp() { g_temp_set.store(false); }

int make_tracked_temp(std::string& tmpl) {
    sigset_t block = stop_signals(), old;
    // mkstemp picks the name, so it can be tracked only afterwards; a stop signal to this thread
    // waits until then.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int fd = mkstemp(tmpl.data());
    if (fd >= 0) track_temp(AT_FDCWD, tmpl);
    const int e = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return fd;
}

int move_into_place(int old_dir, const char* old_name, int new_dir, const char* new_name, bool replace) {
    if (replace) return renameat(old_dir, old_name, new_dir, new_name);
    if (renameat2(old_dir, old_name, new_dir, new_name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link never replaces either.
    if (linkat(old_dir, old_name, new_dir, new_name, 0) != 0) return -1;
    // Unlinking comes after linking so that the data has a name throughout.
    unlinkat(old_dir, old_name, 0);
    return 0;
}

}  // namespace kvarn
