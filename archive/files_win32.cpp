#include <direct.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "archive/platform.h"

namespace kvarnwrap::sys {

namespace {
bool stat64(const std::string& path, struct _stat64& st) { return _stat64(path.c_str(), &st) == 0; }
}  // namespace

bool is_executable_file(const std::string& path) { return is_regular_file(path); }

bool is_regular_file(const std::string& path) {
    struct _stat64 st;
    return stat64(path, st) && (st.st_mode & _S_IFREG);
}

bool exists(const std::string& path) {
    struct _stat64 st;
    return stat64(path, st);
}

int64_t file_size(const std::string& path) {
    struct _stat64 st;
    return stat64(path, st) ? int64_t(st.st_size) : -1;
}

FileStamp stamp_of(const std::string& path) {
    struct _stat64 st;
    if (!stat64(path, st)) return {};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), int64_t(st.st_mtime) * 1000000000, true};
}

void remove_file(const std::string& path) { _unlink(path.c_str()); }

// No mkdtemp here: six digits from the tick count, the attempt and the process id.
bool make_temp_dir(std::string& templ) {
    const size_t at = templ.size() - 6;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        uint32_t v = uint32_t(uint64_t(GetTickCount64()) * 2654435761u + 40503u * attempt + uint32_t(_getpid()));
        char digits[8];
        snprintf(digits, sizeof digits, "%06u", unsigned(v % 1000000u));
        templ.replace(at, 6, digits);
        if (_mkdir(templ.c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void make_dir(const std::string& path) { _mkdir(path.c_str()); }

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

bool seek_forward(FILE* f, uint64_t by) {
    int64_t at = _ftelli64(f);
    if (at < 0 || by > uint64_t(INT64_MAX) - uint64_t(at)) return false;
    return _fseeki64(f, int64_t(uint64_t(at) + by), SEEK_SET) == 0;
}

}  // namespace kvarnwrap::sys
