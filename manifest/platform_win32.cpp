#include <windows.h>
#include <direct.h>
#include <sys/stat.h>

#include <string>

#include "manifest/platform.h"

bool platform_stat(const std::string& path, FileStatus* st) {
    struct _stat64 sb;
    if (_stat64(path.c_str(), &sb) != 0) return false;
    st->kind = (sb.st_mode & _S_IFMT) == _S_IFREG   ? FileKind::regular
               : (sb.st_mode & _S_IFMT) == _S_IFDIR ? FileKind::directory
                                                    : FileKind::other;
    st->id = FileId{};
    st->size = uint64_t(sb.st_size);
    if (st->kind != FileKind::directory) return true;
    // The C runtime has no inode numbers; the volume serial and file index identify a directory.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info))
        st->id = FileId{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
    CloseHandle(h);
    return true;
}

// The C runtime's directory reader does not report the kind of an entry.
bool platform_dirent_is_regular(const struct dirent*) { return false; }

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
