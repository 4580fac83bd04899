/*
 * File helpers for Windows. Paths arrive as narrow strings and are turned into UTF-16 for the wide
 * system calls, and a path that cannot be converted is treated like one that is absent. The
 * questions about a file share stat_path, while stamp_of does its own lookup. Folder creation
 * keeps the mkdtemp pattern of filling in a template and setting errno.
 */
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "archive/platform.h"
#include "framework/utf16.h"
#include "framework/win_path.h"

namespace kvarnwrap::sys {

namespace {

// info holds values only when this returns true, so callers test the result before reading it.
bool stat_path(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    std::wstring w;
    return pv_win_path(path, &w) && pv_win_stat(w, info);
}

bool is_dir(const BY_HANDLE_FILE_INFORMATION& info) { return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace

// Windows has no execute permission bit like the POSIX one, so anything that exists and is not a
// folder passes.
bool is_executable_file(const std::string& path) { return is_regular_file(path); }

bool is_regular_file(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    return stat_path(path, &info) && !is_dir(info);
}

bool exists(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    return stat_path(path, &info);
}

int64_t file_size(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!stat_path(path, &info)) return -1;
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296. The cast comes before
    // the shift, which would otherwise lose the high half.
    return int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

FileStamp stamp_of(const std::string& path) {
    std::wstring w;
    BY_HANDLE_FILE_INFORMATION info;
    if (!pv_win_path(path, &w) || !pv_win_stat(w, &info, false)) return {};
    // File times count units of 100 ns, hence the factor 100 below. Stamps are only tested for
    // equality, so the different starting year does not matter.
    uint64_t written = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, int64_t(written * 100), true};
}

void remove_file(const std::string& path) {
    std::wstring w;
    if (pv_win_path(path, &w)) DeleteFileW(w.c_str());
}

FILE* open_read(const std::string& path) { return pv_win_fopen(path, "rb"); }

// No mkdtemp here: six digits from the tick count, the attempt and the process id.
// The archive commands need the Linux build for now; the name stays as it was.
std::string temp_base() { return "/tmp"; }

bool make_temp_dir(std::string& templ) {
    // templ must have at least six characters, or this subtraction wraps.
    const size_t at = templ.size() - 6;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        uint32_t v = uint32_t(uint64_t(GetTickCount64()) * 2654435761u + 40503u * attempt + uint32_t(_getpid()));
        char digits[8];
        // The remainder is below 1000000, so it fills exactly six digits: 42 becomes "000042". The
        // length of templ stays the same and at still fits on the next attempt.
        snprintf(digits, sizeof digits, "%06u", unsigned(v % 1000000u));
        templ.replace(at, 6, digits);
        std::wstring w;
        if (!pv_win_path(templ, &w)) return false;
        // CreateDirectoryW fails when the name is taken, so success means the folder is new and
        // belongs to this caller.
        if (CreateDirectoryW(w.c_str(), nullptr)) return true;
        errno = pv_win_errno(GetLastError());
        // Only a taken name is worth another number; other errors would come back each time.
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void make_dir(const std::string& path) {
    std::wstring w;
    if (pv_win_path(path, &w)) CreateDirectoryW(w.c_str(), nullptr);
}

void remove_tree(const std::string& path) {
    std::wstring w;
    if (pv_win_full_path(path, &w)) pv_win_remove_tree(w);
}

std::string absolute(const std::string& path) {
    std::wstring w;
    if (!pv_utf8_to_utf16(path, &w)) return path;
    // With no buffer the call returns the size needed, including the closing null; the second call
    // returns the length without it. A result as large as the buffer therefore means that the path
    // did not fit, and the input is returned unchanged.
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    std::string out;
    if (n == 0 || n >= full.size() || !pv_utf16_to_utf8(std::wstring_view(full.data(), n), &out)) return path;
    return out;
}

bool seek_forward(FILE* f, uint64_t by) {
    // The 64-bit calls are needed because long has 32 bits on Windows and plain ftell could not
    // report positions past 2 GiB.
    int64_t at = _ftelli64(f);
    if (at < 0 || by > uint64_t(INT64_MAX) - uint64_t(at)) return false;
    return _fseeki64(f, int64_t(uint64_t(at) + by), SEEK_SET) == 0;
}

}  // namespace kvarnwrap::sys
