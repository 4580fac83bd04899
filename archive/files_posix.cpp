#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "archive/platform.h"

namespace kvarnwrap::sys {

bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

FileStamp stamp_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, true};
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

FILE* open_read(const std::string& path) { return fopen(path.c_str(), "rb"); }

bool make_temp_dir(std::string& templ) { return mkdtemp(templ.data()) != nullptr; }

void make_dir(const std::string& path) { mkdir(path.c_str(), 0777); }

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

bool seek_forward(FILE* f, uint64_t by) {
    off_t at = ftello(f);
    if (at < 0 || by > uint64_t(INT64_MAX) - uint64_t(at)) return false;
    return fseeko(f, off_t(uint64_t(at) + by), SEEK_SET) == 0;
}

}  // namespace kvarnwrap::sys
