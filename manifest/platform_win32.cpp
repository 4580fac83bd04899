#include <windows.h>
#include <direct.h>
#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "manifest/platform.h"

namespace {

std::atomic<int> g_open_dirs{0};

FileKind kind_of(unsigned mode) {
    return (mode & _S_IFMT) == _S_IFREG ? FileKind::regular : (mode & _S_IFMT) == _S_IFDIR ? FileKind::directory : FileKind::other;
}

// The C runtime has no inode numbers; the volume serial and file index identify a file.
FileId id_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return FileId{};
    return FileId{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

FileId id_of_path(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FileId{};
    FileId id = id_of_handle(h);
    CloseHandle(h);
    return id;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Win32 calls take whole paths: a directory of the walk is its path.
struct PlatformDir {
    std::string path;
    FileId id;
    DIR* stream = nullptr;
    PlatformDir(std::string p, FileId i) : path(std::move(p)), id(i) { g_open_dirs++; }
    ~PlatformDir() {
        if (stream) closedir(stream);
        g_open_dirs--;
    }
    PlatformDir(const PlatformDir&) = delete;
    PlatformDir& operator=(const PlatformDir&) = delete;
};

bool platform_stat(const std::string& path, FileStatus* st) {
    struct _stat64 sb;
    if (_stat64(path.c_str(), &sb) != 0) return false;
    st->kind = kind_of(sb.st_mode);
    st->size = uint64_t(sb.st_size);
    st->id = id_of_path(path);
    return true;
}

bool platform_lstat(const std::string& path, FileStatus* st) {
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return false;
    if (!platform_stat(path, st)) return false;
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) st->kind = FileKind::other;
    return true;
}

DirHandle platform_open_dir(const std::string& path) {
    // Unlike _stat64, this takes a path with a trailing separator ("t/").
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    return std::make_shared<PlatformDir>(path, id_of_path(path));
}

DirHandle platform_open_subdir(const PlatformDir& parent, const std::string& name) {
    return platform_open_dir(parent.path + "/" + name);
}

FileId platform_dir_id(const PlatformDir& dir) { return dir.id; }

int platform_open_dir_count() { return g_open_dirs.load(); }

DirRead platform_read_dir(PlatformDir& dir, std::string* name, bool* regular) {
    if (!dir.stream && !(dir.stream = opendir(dir.path.c_str()))) return DirRead::error;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir.stream);
        if (!e) return errno ? DirRead::error : DirRead::end;
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        *name = n;
        *regular = false;  // the C runtime's reader does not report the kind of an entry
        return DirRead::entry;
    }
}

bool platform_stat_at(const PlatformDir& dir, const std::string& name, FileStatus* st) {
    return platform_stat(dir.path + "/" + name, st);
}

int platform_open_file(const PlatformDir* dir, const std::string& name) {
    std::string path = dir ? dir->path + "/" + name : name;
    int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) return -1;
    struct _stat64 sb;
    if (_fstat64(fd, &sb) != 0 || kind_of(sb.st_mode) != FileKind::regular) {
        _close(fd);
        return -1;
    }
    return fd;
}

void platform_close_file(int fd) { _close(fd); }

long platform_read_file(int fd, void* buf, size_t len) { return _read(fd, buf, unsigned(len)); }

bool platform_rewind_file(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

bool platform_file_stamp(int fd, FileStamp* st) {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = HANDLE(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    st->size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    st->mtime_ns = ((int64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
    return true;
}

bool platform_split_inside(const std::string& rel, std::vector<std::string>* names) {
    names->clear();
    // "\x", "C:x" and "\\server\share" are outside whatever they are joined to.
    if (!rel.empty() && is_sep(rel[0])) return false;
    if (rel.size() >= 2 && rel[1] == ':') return false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < rel.size() && !is_sep(rel[end])) end++;
        std::string name = rel.substr(start, end - start);
        // Windows drops trailing dots and blanks, so "..." or ".. " can mean "..".
        if (name.find_first_not_of(". ") == std::string::npos && name.find("..") != std::string::npos) return false;
        if (!name.empty() && name != ".") names->push_back(std::move(name));
        if (end == rel.size()) break;
        start = end + 1;
    }
    if (names->empty() || is_sep(rel.back())) names->push_back(".");
    return true;
}

std::string platform_beside(const std::string& path, const std::string& name) {
    size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? name : path.substr(0, cut + 1) + name;
}

std::string platform_last_name(const std::string& path) {
    size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

WriteMode platform_write_mode(const std::string& path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) return WriteMode::replace;
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return WriteMode::direct;
    // NUL, CON and pipes open as something other than a disk file.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WriteMode::replace;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? WriteMode::replace : WriteMode::direct;
}

bool platform_may_write(const std::string& path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return true;
    return _access(path.c_str(), 2) == 0;
}

FILE* platform_create_new(const std::string& path, const std::string&) {
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "w");
    if (!f) {
        int err = errno;
        _close(fd);
        _unlink(path.c_str());
        errno = err;
    }
    return f;
}

bool platform_sync_file(FILE* f) { return fflush(f) == 0 && _commit(_fileno(f)) == 0; }

bool platform_replace_file(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

bool platform_remove_file(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool platform_mkdir(const std::string& path) { return _mkdir(path.c_str()) == 0; }

bool platform_remove_tree(const std::string& path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return false;
    // A reparse point (link) is removed itself, never entered.
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (attr & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryA(path.c_str()) != 0;
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileA(path.c_str()) != 0;
    }
    bool ok = true;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            ok = platform_remove_tree(path + "\\" + name) && ok;
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    return RemoveDirectoryA(path.c_str()) != 0 && ok;
}

std::string platform_temp_base() {
    char buf[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buf, buf);
    if (n == 0 || n > MAX_PATH) return "C:/Windows/Temp";
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

uint32_t platform_tick_ms() { return GetTickCount(); }

uint32_t platform_pid() { return GetCurrentProcessId(); }

int platform_cpu_count() {
    DWORD_PTR proc = 0, sys = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys) && proc) {
        int n = 0;
        for (; proc; proc &= proc - 1) n++;
        return n;
    }
    return 1;
}

bool platform_stderr_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int platform_terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        int n = info.srWindow.Right - info.srWindow.Left + 1;
        if (n > 0) return n;
    }
    return 80;
}

// Reads go through the C runtime on Windows.
MappedRead platform_read_mapped(int, uint64_t, const std::function<void(const unsigned char*, size_t)>&) {
    return MappedRead::unavailable;
}
