#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "archive/platform.h"

namespace kvarnwrap::sys {

// The archiver and the conversion tools exist only on the native build, so
// this build starts no children.
int run(const std::vector<std::string>& args, const RunOptions&) {
    if (args.empty()) return 2;
    errno = ENOSYS;
    perror("fork");
    return 2;
}

PassInterrupts::PassInterrupts() {}
PassInterrupts::~PassInterrupts() {}
int PassInterrupts::signal() { return 0; }

std::string exe_dir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return "";
    std::string p(buf, n);
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace kvarnwrap::sys
