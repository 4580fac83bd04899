#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "framework/utf16.h"
#include "framework/win_path.h"
#include "manifest/platform.h"

// Every path is UTF-8 here and UTF-16 at the call: wide Win32 calls only, with
// the "\\?\" form wherever a path could pass MAX_PATH.

namespace {

std::atomic<int> g_open_dirs{0};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

uint64_t join64(DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; }

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileId{info.dwVolumeSerialNumber, join64(info.nFileIndexHigh, info.nFileIndexLow), true};
}

FileKind kind_of_attributes(DWORD attr) {
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory
           : (attr & FILE_ATTRIBUTE_DEVICE)  ? FileKind::other
                                             : FileKind::regular;
}

void fill_status(const BY_HANDLE_FILE_INFORMATION& info, FileStatus* st) {
    st->kind = kind_of_attributes(info.dwFileAttributes);
    st->id = id_of(info);
    st->size = join64(info.nFileSizeHigh, info.nFileSizeLow);
}

bool stat_wide(const std::wstring& w, FileStatus* st, bool follow) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!pv_win_stat(w, &info, follow)) return false;
    fill_status(info, st);
    if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) st->kind = FileKind::other;
    return true;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// One entry of a directory listing, as the listing gives it.
struct ListedEntry {
    std::string name;  // UTF-8
    DWORD attributes = 0;
    uint64_t size = 0;
    uint64_t index = 0;  // the file index GetFileInformationByHandle reports too
    int64_t mtime_ns = 0, ctime_ns = 0;
};

// FILETIME-style counts of 100 ns since 1601 as nanoseconds since 1970.
int64_t unix_ns(int64_t filetime) { return (filetime - 116444736000000000LL) * 100; }

}  // namespace

// A directory of the walk: its handle, which the listing reads, and its full wide
// path, which names are joined to (a relative open would need the NT calls).
struct PlatformDir {
    HANDLE handle;
    std::wstring path;
    FileId id;
    std::vector<unsigned char> batch;  // FILE_ID_BOTH_DIR_INFO records
    size_t next = 0;                   // offset of the next record, or batch.size() when none
    DirRead ended = DirRead::entry;    // end or error once the listing has no more batches
    ListedEntry last;  // the entry read_dir returned last, which stat_at is asked about next

    PlatformDir(HANDLE h, std::wstring p, FileId i) : handle(h), path(std::move(p)), id(i) { g_open_dirs++; }
    ~PlatformDir() {
        CloseHandle(handle);
        g_open_dirs--;
    }
    PlatformDir(const PlatformDir&) = delete;
    PlatformDir& operator=(const PlatformDir&) = delete;
};

namespace {

DirHandle open_dir_wide(std::wstring path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = pv_win_errno(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        CloseHandle(h);
        return nullptr;
    }
    return std::make_shared<PlatformDir>(h, std::move(path), id_of(info));
}

// The wide path of name in dir; false when the name is not UTF-8 (errno EILSEQ).
bool child_path(const PlatformDir* dir, const std::string& name, std::wstring* out) {
    if (!dir) return pv_win_path(name, out);
    std::wstring w;
    if (!pv_utf8_to_utf16(name, &w)) {
        errno = EILSEQ;
        return false;
    }
    *out = pv_win_join(dir->path, w.c_str());
    return true;
}

// The next batch of entries; false at the end of the listing or on an error.
bool refill(PlatformDir& dir) {
    if (dir.ended != DirRead::entry) return false;
    dir.batch.resize(64 * 1024);
    if (!GetFileInformationByHandleEx(dir.handle, FileIdBothDirectoryInfo, dir.batch.data(), DWORD(dir.batch.size()))) {
        DWORD err = GetLastError();
        dir.ended = err == ERROR_NO_MORE_FILES || err == ERROR_FILE_NOT_FOUND ? DirRead::end : DirRead::error;
        if (dir.ended == DirRead::error) errno = pv_win_errno(err);
        dir.batch.clear();
        return false;
    }
    dir.next = 0;
    return true;
}

}  // namespace

bool platform_stat(const std::string& path, FileStatus* st) {
    std::wstring w;
    return pv_win_path(path, &w) && stat_wide(w, st, true);
}

bool platform_lstat(const std::string& path, FileStatus* st) {
    std::wstring w;
    return pv_win_path(path, &w) && stat_wide(w, st, false);
}

DirHandle platform_open_dir(const std::string& path) {
    std::wstring w;
    if (!pv_win_full_path(path, &w)) return nullptr;
    return open_dir_wide(std::move(w));
}

DirHandle platform_open_subdir(const PlatformDir& parent, const std::string& name) {
    std::wstring w;
    if (!child_path(&parent, name, &w)) return nullptr;
    return open_dir_wide(std::move(w));
}

// The full path less its last name; a volume's root has no parent.
DirHandle platform_open_parent(const PlatformDir& dir) {
    std::wstring path = dir.path;
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || path.back() == L':' || (cut > 0 && path[cut - 1] == L'?')) {
        errno = ENOENT;
        return nullptr;
    }
    path.resize(cut);
    if (!path.empty() && path.back() == L':') path.push_back(L'\\');
    return open_dir_wide(std::move(path));
}

FileId platform_dir_id(const PlatformDir& dir) { return dir.id; }

int platform_open_dir_count() { return g_open_dirs.load(); }

// Handles are not numbered from a table that opens and closes lock here.
void platform_hashing_thread_begin() {}
void platform_allow_private_descriptors(bool) {}

DirRead platform_read_dir(PlatformDir& dir, std::string* name, bool* regular, bool* link) {
    for (;;) {
        if (dir.next >= dir.batch.size() && !refill(dir)) return dir.ended;
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(dir.batch.data() + dir.next);
        dir.next = e->NextEntryOffset ? dir.next + e->NextEntryOffset : dir.batch.size();
        std::wstring_view wname(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (wname == L"." || wname == L"..") continue;
        dir.last = ListedEntry{};
        if (!pv_utf16_to_utf8(wname, &dir.last.name)) {
            *name = pv_utf16_shown(wname);
            return DirRead::bad_name;
        }
        dir.last.attributes = e->FileAttributes;
        dir.last.size = uint64_t(e->EndOfFile.QuadPart);
        dir.last.index = uint64_t(e->FileId.QuadPart);
        dir.last.mtime_ns = unix_ns(e->LastWriteTime.QuadPart);
        dir.last.ctime_ns = unix_ns(e->ChangeTime.QuadPart);
        *name = dir.last.name;
        if (link) *link = (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        *regular = kind_of_attributes(e->FileAttributes) == FileKind::regular &&
                   !(e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        return DirRead::entry;
    }
}

bool platform_stat_at(const PlatformDir& dir, const std::string& name, FileStatus* st) {
    // The listing already holds what a status query would say, but for a link,
    // which is followed, and which may lead to another volume.
    const ListedEntry& e = dir.last;
    if (name == e.name && !(e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && e.index != 0) {
        st->kind = kind_of_attributes(e.attributes);
        st->id = FileId{dir.id.volume, e.index, dir.id.valid};
        st->size = e.size;
        return true;
    }
    std::wstring w;
    return child_path(&dir, name, &w) && stat_wide(w, st, true);
}

namespace {

// Size, time and file index of an open file, and the volume it is on: the
// directory's when it was opened below one, which saves asking the volume for
// its serial number per file (GetFileInformationByHandle does, and under Wine
// that costs ten times the rest of a small file's hashing). The walk compares
// these ids only for names its listing called regular files, not links, so
// they are on the directory's volume.
bool stamp_of_handle(HANDLE h, const PlatformDir* dir, FileStamp* st) {
    IO_STATUS_BLOCK io;
    FILE_NETWORK_OPEN_INFORMATION open_info;
    FILE_INTERNAL_INFORMATION internal;
    if (NtQueryInformationFile(h, &io, &open_info, sizeof open_info, FileNetworkOpenInformation) < 0 ||
        NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation) < 0)
        return false;
    st->size = uint64_t(open_info.EndOfFile.QuadPart);
    st->mtime_ns = unix_ns(open_info.LastWriteTime.QuadPart);
    st->ctime_ns = unix_ns(open_info.ChangeTime.QuadPart);
    if (dir) {
        st->id = FileId{dir->id.volume, uint64_t(internal.IndexNumber.QuadPart), dir->id.valid};
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        st->id = GetFileInformationByHandle(h, &info) ? id_of(info) : FileId{};
    }
    return true;
}

}  // namespace

int platform_open_file(const PlatformDir* dir, const std::string& name, FileStamp* stamp) {
    std::wstring w;
    if (!child_path(dir, name, &w)) return -1;
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        DWORD attrs = e == ERROR_ACCESS_DENIED ? GetFileAttributesW(w.c_str()) : INVALID_FILE_ATTRIBUTES;
        // A folder refuses the open as access denied; it is no regular file, not a locked one.
        bool folder = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
        errno = folder ? ENODEV : pv_win_errno(e);
        return -1;
    }
    // Below a directory the long form names files only (a device there is a file
    // called NUL or CON); a path as typed may name a device or a pipe.
    if (!dir && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        errno = ENODEV;
        return -1;
    }
    int fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return -1;
    }
    if (stamp && !stamp_of_handle(h, dir, stamp)) {
        _close(fd);
        return -1;
    }
    return fd;
}

void platform_close_file(int fd) { _close(fd); }

long platform_read_file(int fd, void* buf, size_t len) {
    DWORD got = 0;
    if (!ReadFile(HANDLE(_get_osfhandle(fd)), buf, DWORD(len), &got, nullptr)) {
        errno = pv_win_errno(GetLastError());
        return -1;
    }
    return long(got);
}

bool platform_rewind_file(int fd) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(HANDLE(_get_osfhandle(fd)), zero, nullptr, FILE_BEGIN) != 0;
}

// A synchronous handle takes the offset from OVERLAPPED, so threads read side by side.
long platform_read_file_at(int fd, uint64_t offset, void* buf, size_t len) {
    HANDLE h = HANDLE(_get_osfhandle(fd));
    size_t got = 0;
    while (got < len) {
        OVERLAPPED at{};
        uint64_t pos = offset + got;
        at.Offset = DWORD(pos);
        at.OffsetHigh = DWORD(pos >> 32);
        DWORD n = 0;
        DWORD want = DWORD(std::min<size_t>(len - got, size_t(1) << 30));
        if (!ReadFile(h, static_cast<char*>(buf) + got, want, &n, &at)) {
            DWORD e = GetLastError();
            if (e == ERROR_HANDLE_EOF) break;
            errno = pv_win_errno(e);
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    return long(got);
}

// Windows writes a file's cache back on its own schedule; the final flush waits for it.
void platform_write_behind(FILE*, uint64_t, uint64_t) {}

// The stamps after the open's own are compared for size and time only: no id.
bool platform_file_stamp(int fd, FileStamp* st) {
    HANDLE h = HANDLE(_get_osfhandle(fd));
    IO_STATUS_BLOCK io;
    FILE_NETWORK_OPEN_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || NtQueryInformationFile(h, &io, &info, sizeof info, FileNetworkOpenInformation) < 0)
        return false;
    st->size = uint64_t(info.EndOfFile.QuadPart);
    st->mtime_ns = unix_ns(info.LastWriteTime.QuadPart);
    st->ctime_ns = unix_ns(info.ChangeTime.QuadPart);
    st->id = FileId{};
    return true;
}

bool platform_stamp_at(const PlatformDir& dir, const std::string& name, FileStamp* st) {
    // Asked on hashing threads while the walk lists the folder on, so the
    // listing's last entry, which that rewrites, is not looked at here.
    std::wstring w;
    if (!child_path(&dir, name, &w)) return false;
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = stamp_of_handle(h, &dir, st);
    FILE_STANDARD_INFO standard;
    ok = ok && GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) && !standard.Directory;
    CloseHandle(h);
    return ok;
}

bool platform_split_inside(std::string_view rel, std::vector<std::string>* names) {
    names->clear();
    // "\x", "C:x" and "\\server\share" are outside whatever they are joined to.
    if (!rel.empty() && is_sep(rel[0])) return false;
    if (rel.size() >= 2 && rel[1] == ':') return false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < rel.size() && !is_sep(rel[end])) end++;
        std::string name(rel.substr(start, end - start));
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
    std::wstring w;
    if (!pv_win_path(path, &w)) return WriteMode::replace;  // fails there, with the message
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) return WriteMode::replace;
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return WriteMode::direct;
    // NUL, CON and pipes open as something other than a disk file.
    HANDLE h = CreateFileW(w.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WriteMode::replace;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? WriteMode::replace : WriteMode::direct;
}

bool platform_may_write(const std::string& path) {
    std::wstring w;
    if (!pv_win_path(path, &w)) return false;
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return true;
    if (attr & FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return false;
    }
    return true;
}

FILE* platform_create_new(const std::string& path, const std::string&) {
    std::wstring w;
    if (!pv_win_path(path, &w)) return nullptr;
    // Shared for deletion, so an interrupt can take the file away while it is still open here.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = pv_win_errno(GetLastError());
        return nullptr;
    }
    int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_TEXT);
    FILE* f = fd < 0 ? nullptr : _fdopen(fd, "w");
    if (!f) {
        int err = errno;
        if (fd < 0)
            CloseHandle(h);
        else
            _close(fd);
        DeleteFileW(w.c_str());
        errno = err;
    }
    return f;
}

FILE* platform_fopen(const std::string& path, const char* mode) { return pv_win_fopen(path, mode); }

FILE* platform_open_direct(const std::string& path) { return pv_win_fopen(path, "w"); }

bool platform_stream_file(FILE* f, FileId* id) {
    HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    *id = id_of(info);
    return true;
}

bool platform_same_stream(FILE* a, FILE* b) {
    if (_fileno(a) == _fileno(b)) return true;
    FileId ia, ib;
    return platform_stream_file(a, &ia) && platform_stream_file(b, &ib) && ia == ib;
}

void platform_binary_stdin() { _setmode(_fileno(stdin), _O_BINARY); }

bool platform_sync_file(FILE* f) { return fflush(f) == 0 && _commit(_fileno(f)) == 0; }


bool platform_remove_file(const std::string& path) {
    std::wstring w;
    return pv_win_path(path, &w) && DeleteFileW(w.c_str()) != 0;
}

bool platform_mkdir(const std::string& path) {
    std::wstring w;
    return pv_win_path(path, &w) && CreateDirectoryW(w.c_str(), nullptr) != 0;
}

bool platform_remove_tree(const std::string& path) {
    std::wstring w;
    return pv_win_full_path(path, &w) && pv_win_remove_tree(w);
}

std::string platform_temp_base() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetTempPathW(DWORD(buf.size()), buf.data());
    std::string s;
    if (n == 0 || n >= buf.size() || !pv_utf16_to_utf8(std::wstring_view(buf.data(), n), &s)) return "C:/Windows/Temp";
    while (!s.empty() && is_sep(s.back())) s.pop_back();
    return s;
}

uint32_t platform_tick_ms() { return GetTickCount(); }

uint32_t platform_pid() { return GetCurrentProcessId(); }

// Handles are not counted against a small limit; the C runtime's descriptors are.
int platform_descriptor_limit() { return 2048; }

int platform_cpu_count() {
    DWORD_PTR proc = 0, sys = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys) && proc) {
        int n = 0;
        for (; proc; proc &= proc - 1) n++;
        return n;
    }
    return 1;
}

namespace {

// Two texts, so the one the handler's thread may be writing is never the one being replaced.
char g_erase[2][1024];
std::atomic<DWORD> g_erase_len[2];
std::atomic<int> g_erase_current{-1};

// The console's handler runs on a thread of its own, beside the one writing the
// new manifest: the file to remove, and its renaming into place, are under one lock.
struct InterruptLock {
    CRITICAL_SECTION cs;
    InterruptLock() { InitializeCriticalSection(&cs); }
};
CRITICAL_SECTION* interrupt_lock() {
    static InterruptLock lock;
    return &lock.cs;
}
std::wstring g_remove_path;  // the unfinished new manifest; empty when none

// Takes the name away although the writer still holds the file open (it shares
// it for deletion): at once where the volume allows, else when the process ends
// and its handles close.
void remove_open_file(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileW(path.c_str());
        return;
    }
    // FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS,
    // which the headers declare only for newer targets.
    struct {
        DWORD flags;
    } now{0x1 | 0x2};
    if (!SetFileInformationByHandle(h, FILE_INFO_BY_HANDLE_CLASS(21), &now, sizeof now)) {
        FILE_DISPOSITION_INFO on_close{TRUE};
        SetFileInformationByHandle(h, FileDispositionInfo, &on_close, sizeof on_close);
    }
    CloseHandle(h);
}

// Whether the program set a handler of its own for sig (or ignores it), which the
// C runtime's console handler, next in line, then calls instead of ending it.
bool program_handles(int sig) {
    auto old = signal(sig, SIG_DFL);
    if (old == SIG_ERR) return false;
    signal(sig, old);
    return old != SIG_DFL;
}

BOOL WINAPI on_console_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if ((event == CTRL_C_EVENT && program_handles(SIGINT)) || (event == CTRL_BREAK_EVENT && program_handles(SIGBREAK)))
        return FALSE;
    // Held until the end: the writer cannot rename the file into place meanwhile.
    EnterCriticalSection(interrupt_lock());
    if (!g_remove_path.empty()) remove_open_file(g_remove_path);
    int i = g_erase_current.load();
    if (i >= 0) {
        DWORD written;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_erase[i], g_erase_len[i].load(), &written, nullptr);
    }
    // The status the system's own handler ends a console program with, which cmd
    // and scripts know as Ctrl-C. Not ExitProcess: it would run the exit handlers
    // and flush streams whose locks the stopped threads may hold.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// Installed for the whole run, not only while there is something to undo: Wine's
// own handler ends a console program with status 0, which would pass an
// interrupted run for a successful one. Where the program handles the signal
// itself, it is left alone.
[[maybe_unused]] const bool g_handler_installed = SetConsoleCtrlHandler(on_console_interrupt, TRUE) != 0;

}  // namespace

void platform_erase_on_interrupt(const char* erase, size_t len) {
    if (!erase) {
        g_erase_current.store(-1);
        return;
    }
    int next = g_erase_current.load() == 0 ? 1 : 0;
    len = std::min(len, sizeof g_erase[next]);
    memcpy(g_erase[next], erase, len);
    g_erase_len[next].store(DWORD(len));
    g_erase_current.store(next);
}

void platform_remove_on_interrupt(const std::string& path) {
    std::wstring w;
    if (!path.empty() && !pv_win_path(path, &w)) w.clear();
    EnterCriticalSection(interrupt_lock());
    g_remove_path = std::move(w);
    LeaveCriticalSection(interrupt_lock());
}

// The lock is the one the handler takes, so a file made meanwhile is registered
// before the handler can look; it may be entered again by the same thread.
void platform_hold_interrupts(bool hold) {
    if (hold) {
        EnterCriticalSection(interrupt_lock());
    } else {
        LeaveCriticalSection(interrupt_lock());
    }
}

void platform_remove_unfinished() {
    EnterCriticalSection(interrupt_lock());
    if (!g_remove_path.empty()) remove_open_file(g_remove_path);
    g_remove_path.clear();
    LeaveCriticalSection(interrupt_lock());
}

bool platform_replace_file(const std::string& from, const std::string& to) {
    std::wstring wf, wt;
    if (!pv_win_path(from, &wf) || !pv_win_path(to, &wt)) return false;
    // An interrupt either removes the new file before it is renamed, or finds it gone.
    EnterCriticalSection(interrupt_lock());
    bool ok = MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    DWORD err = GetLastError();
    if (ok && wf == g_remove_path) g_remove_path.clear();
    LeaveCriticalSection(interrupt_lock());
    if (!ok) errno = pv_win_errno(err);
    return ok;
}

bool platform_stderr_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool platform_stdout_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int platform_terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        int n = info.srWindow.Right - info.srWindow.Left + 1;
        if (n > 0) return n;
    }
    return 80;
}

// Descriptors are the process's here: each thread reads its pieces itself.
struct SharedFile {
    int fd;
};

SharedFile* platform_share_file(int fd, uint64_t) { return new SharedFile{fd}; }

bool platform_read_shared(SharedFile* f, uint64_t offset, size_t len,
                          const std::function<void(const unsigned char*, size_t)>& consume) {
    static thread_local std::vector<unsigned char> buf;
    if (buf.size() < len) buf.resize(len);
    long n = platform_read_file_at(f->fd, offset, buf.data(), len);
    if (n < 0 || size_t(n) != len) return false;
    consume(buf.data(), len);
    return true;
}

void platform_leave_shared() {}

void platform_unshare_file(SharedFile* f) { delete f; }

// Windows reads with ReadFile; nothing is mapped.
MappedRead platform_read_mapped(int, uint64_t, const std::function<void(const unsigned char*, size_t)>&) {
    return MappedRead::unavailable;
}
