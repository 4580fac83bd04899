/*
 * Provides the framework's operating-system services through Win32 and the C runtime. Creating a
 * directory or removing a file does nothing when pv_win_path rejects the path. The wait looks at
 * the descriptor every 5 ms instead of blocking, because the number may belong to the runtime or
 * be a socket, and fd_readable needs a different call for each.
 */
#include "framework/framework_platform.h"

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>

#include "framework/win_path.h"

void pv_mkdir(const std::string& path) {
    std::wstring w;
    if (pv_win_path(path, &w)) CreateDirectoryW(w.c_str(), nullptr);
}

std::FILE* pv_fopen(const std::string& path, const char* mode) { return pv_win_fopen(path, mode); }

void pv_remove_regular(const std::string& path) {
    std::wstring w;
    if (!pv_win_path(path, &w)) return;
    DWORD a = GetFileAttributesW(w.c_str());
    // A reparse point, such as a symbolic link, is left in place like a directory or a device.
    if (a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)))
        DeleteFileW(w.c_str());
}

bool pv_make_pipe(int fds[2]) {
    int p[2];
    // Binary mode keeps the runtime from translating line ends in the bytes that pass through.
    if (_pipe(p, 4096, O_BINARY) != 0) return false;
    fds[0] = p[0];
    fds[1] = p[1];
    return true;
}

static double now_seconds() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

static bool fd_readable(int fd) {
    intptr_t h = _get_osfhandle(fd);
    // No system handle belongs to this number in the runtime, so it is taken as a socket.
    if (h == -1 || h == -2) {
        WSAPOLLFD p{};
        p.fd = static_cast<SOCKET>(fd);
        p.events = POLLRDNORM | POLLRDBAND;
        // The zero timeout only looks. An error or a hang-up counts as readable too, since any
        // returned event makes the result positive.
        return WSAPoll(&p, 1, 0) > 0;
    }
    DWORD avail = 0;
    if (PeekNamedPipe(reinterpret_cast<HANDLE>(h), nullptr, 0, nullptr, &avail, nullptr))
        return avail > 0;
    // Peeking fails on anything that is not a pipe; a file or a console then counts as readable at
    // once, while a pipe that cannot be peeked does not.
    return GetFileType(reinterpret_cast<HANDLE>(h)) != FILE_TYPE_PIPE;
}

void pv_wait_readable(int fd, double seconds) {
    double deadline = now_seconds() + seconds;
    double remaining = deadline - now_seconds();
    if (remaining <= 0) return;
    // Rounded up, so 0.0105 s gives 11 ms, and capped to what the int conversion can hold.
    DWORD timeout = remaining > 2147483.0 ? 2147483647u
                                          : static_cast<DWORD>(static_cast<int>(remaining * 1000.0) + 1);
    DWORD start = GetTickCount();
    for (;;) {
        if (fd >= 0 && fd_readable(fd)) return;
        // The unsigned subtraction stays right when the tick counter wraps to zero, after about
        // 49.7 days.
        if (GetTickCount() - start >= timeout) return;
        Sleep(5);
    }
}

void pv_write_wake_byte(int fd) {
    const char one = 1;
    int n = _write(fd, &one, 1);
    (void)n;
}

bool pv_utc_now(std::tm& out) {
    std::time_t now = std::time(nullptr);
    return gmtime_s(&out, &now) == 0;
}

void pv_exit_now(int rc) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));
    for (;;) Sleep(INFINITE);  // not reached: the call ends this process, this thread too
}
