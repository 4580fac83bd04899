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

int run(const std::vector<std::string>& args, const RunOptions& opt) {
    if (args.empty()) return 2;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out = -1;
    if (!opt.stdout_path.empty()) {
        out = open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0) {
            perror(opt.stdout_path.c_str());
            return 2;
        }
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        if (out >= 0) close(out);
        return 2;
    }
    if (pid == 0) {
        if (out >= 0 && dup2(out, 1) < 0) _exit(127);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
            fprintf(stderr, "kvarn-wrap: %s: %s\n", opt.cwd.c_str(), strerror(errno));
            _exit(127);
        }
        execvp(argv[0], argv.data());
        fprintf(stderr, "kvarn-wrap: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    if (out >= 0) close(out);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("waitpid");
            return 2;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 2;
}

namespace {
volatile sig_atomic_t g_held_signal = 0;
constexpr int kHeld[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_saved[3];

void note_signal(int sig) { g_held_signal = sig; }
}  // namespace

HoldInterrupts::HoldInterrupts() {
    g_held_signal = 0;
    struct sigaction sa = {};
    sa.sa_handler = note_signal;  // a handler, unlike SIG_IGN, is reset for exec'd children
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; i++) sigaction(kHeld[i], &sa, &g_saved[i]);
}

HoldInterrupts::~HoldInterrupts() {
    for (int i = 0; i < 3; i++) sigaction(kHeld[i], &g_saved[i], nullptr);
    if (g_held_signal) raise(g_held_signal);
}

std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace kvarnwrap::sys
