/*
 * Starts one child at a time, waits for it and turns its end into a status. While a PassInterrupts
 * lives, the handler records a signal in g_signal and forwards it to g_child. run() blocks those
 * signals around fork, and wait_child blocks them while it clears the pid, so the handler sees
 * either the right child or none. This state is global, so children and PassInterrupts objects
 * must not overlap.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "archive/platform.h"

namespace kvarnwrap::sys {

namespace {
constexpr int kPassed[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCount = int(sizeof kPassed / sizeof kPassed[0]);
// The handler can interrupt at any point, so what it shares with the rest is volatile and of a
// type written in one piece.
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_child = 0;  // the running child while PassInterrupts lives, else 0
bool g_passing = false;
ChildEnd g_last;
struct sigaction g_saved[kCount];

void pass_on(int sig) {
    const int saved_errno = errno;
    g_signal = sig;
    // Without the test a pid of 0 would send the signal to the whole process group, this process
    // included.
    if (g_child > 0) kill(pid_t(g_child), sig);
    errno = saved_errno;
}

sigset_t passed_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kPassed) sigaddset(&set, sig);
    return set;
}

[[noreturn]] void exec_child(std::vector<char*>& argv, int out, const RunOptions& opt, const sigset_t& mask) {
    // Done before the mask is lifted, so a signal waiting in the child acts as it did before
    // PassInterrupts instead of running pass_on. Signals that were ignored at the start stay
    // ignored in the tool.
    if (g_passing)
        for (int i = 0; i < kCount; i++) sigaction(kPassed[i], &g_saved[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // The copy on descriptor 1 survives exec, while out itself closes there.
    if (out >= 0 && dup2(out, 1) < 0) _exit(127);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
        fprintf(stderr, "kvarn-wrap: %s: %s\n", opt.cwd.c_str(), strerror(errno));
        _exit(127);
    }
    execvp(argv[0], argv.data());
    fprintf(stderr, "kvarn-wrap: cannot run %s: %s\n", argv[0], strerror(errno));
    // execvp returns only on failure. _exit ends the copy without running the exit handlers
    // inherited from the parent.
    _exit(127);
}

// Waits without reaping first, so a signal passed on meanwhile can only reach
// this child (a zombie keeps its pid), never a process that reused the pid.
int wait_child(pid_t pid, const sigset_t& passed) {
    siginfo_t info;
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) {
            perror("waitpid");
            return 2;
        }
    }
    sigset_t old;
    sigprocmask(SIG_BLOCK, &passed, &old);
    // Cleared before waitpid gives the pid back to the system, so the handler cannot signal a
    // later owner of that number.
    g_child = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 2;
    g_last.ran = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        g_last.signal = WTERMSIG(status);
        // SIGTERM, number 15, gives 143, the same value a shell reports.
        return 128 + g_last.signal;
    }
    return 2;
}
}  // namespace

bool runs_archiver() { return true; }

int run(const std::vector<std::string>& args, const RunOptions& opt) {
    // Reset first, so a return before the child is started leaves ran false for last_child().
    g_last = {};
    if (args.empty()) return 2;
    if (g_signal) return 128 + g_signal;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out = -1;
    if (!opt.stdout_path.empty()) {
        // O_EXCL refuses an existing file. The parent opens it, so a relative path counts from the
        // parent's folder and not from opt.cwd.
        out = open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0) {
            perror(opt.stdout_path.c_str());
            return 2;
        }
    }
    // Output still in the buffers would be copied into the child and could appear twice, or after
    // the child's own lines.
    fflush(nullptr);
    // Held until the child's pid is known, so a signal that comes meanwhile is passed on too.
    const sigset_t passed = passed_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &passed, &old);
    // Looks again because a signal may have come after the first test and before the block; then
    // no child is started.
    pid_t pid = g_signal ? -1 : fork();
    if (pid == 0) exec_child(argv, out, opt, old);
    if (pid > 0 && g_passing) g_child = pid;
    // The calls that follow may change errno before the message is printed.
    const int fork_errno = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (out >= 0) close(out);
    if (pid < 0) {
        if (g_signal) return 128 + g_signal;
        errno = fork_errno;
        perror("fork");
        return 2;
    }
    int rc = wait_child(pid, passed);
    // A child that outlived the signal has not made the step count.
    return g_signal && rc == 0 ? 128 + g_signal : rc;
}

PassInterrupts::PassInterrupts() {
    // Cleared before the handlers are installed, so a signal that comes during the installation is
    // not lost.
    g_signal = 0;
    g_passing = true;
    struct sigaction sa = {};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kCount; i++) sigaction(kPassed[i], &sa, &g_saved[i]);
}

PassInterrupts::~PassInterrupts() {
    // The old handling has to be back before raise, or pass_on would merely record the signal
    // again. Output is flushed first because raise may end the process.
    for (int i = 0; i < kCount; i++) sigaction(kPassed[i], &g_saved[i], nullptr);
    g_passing = false;
    const int sig = g_signal;
    g_signal = 0;
    fflush(nullptr);
    if (sig) raise(sig);
}

int PassInterrupts::signal() { return g_signal; }

ChildEnd last_child() { return g_last; }

std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink adds no closing null, so the length comes from n. "/usr/bin/treeseal" gives
    // "/usr/bin", and a program directly in the root gives "/".
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace kvarnwrap::sys
