#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "archive/platform.h"
#include "framework/utf16.h"

namespace kvarnwrap::sys {

// The archiver and the conversion tools exist only on the native build, so
// this build starts no children.
int run(const std::vector<std::string>& args, const RunOptions&) {
    if (args.empty()) return 2;
    errno = ENOSYS;
    perror("fork");
    return 2;
}

bool runs_archiver() { return false; }

PassInterrupts::PassInterrupts() {}
PassInterrupts::~PassInterrupts() {}
int PassInterrupts::signal() { return 0; }

ChildEnd last_child() { return {}; }

std::string exe_dir() {
    std::wstring buf(32768, L'\0');  // the longest path Windows has
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    std::string p;
    if (n == 0 || n >= buf.size() || !pv_utf16_to_utf8(std::wstring_view(buf.data(), n), &p)) return "";
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace kvarnwrap::sys
