/*
 * Turns UTF-8 paths into wide strings that Win32 accepts beyond its usual length limit, and opens,
 * examines and deletes files by them. Both conversions go to UTF-16 first and then, where needed,
 * through make_long, which rewrites the string in place. pv_win_fopen converts for itself, while
 * pv_win_stat and pv_win_remove_tree take a path already converted. Tree removal appends names as
 * it descends, so its caller has to start it from the full form.
 */
#include "framework/win_path.h"

#include <cerrno>
#include <cwchar>

#include "framework/utf16.h"

namespace {

// CreateDirectoryW leaves room for an 8.3 name below MAX_PATH.
constexpr size_t kPlainLimit = MAX_PATH - 12;

// A string shorter than the prefix compares unequal, so no length check is needed first.
bool has_prefix(const std::wstring& s, const wchar_t* p) { return s.compare(0, wcslen(p), p) == 0; }

bool is_slash(wchar_t c) { return c == L'\\' || c == L'/'; }

// Drive-absolute ("C:\...") or UNC ("\\server\..."): the current directory plays no part.
bool fully_qualified(const std::wstring& s) {
    // "C:x" and "\x" fail both tests: they depend on the current directory or drive.
    if (s.size() >= 3 && s[1] == L':' && is_slash(s[2])) return true;
    return s.size() >= 2 && is_slash(s[0]) && is_slash(s[1]);
}

// The "\\?\" form takes a path literally: make it absolute with "\" separators and
// "." and ".." resolved, as the plain form would have been.
bool make_long(std::wstring* w) {
    if (has_prefix(*w, L"\\\\?\\") || has_prefix(*w, L"\\\\.\\")) return true;
    // With no buffer the call returns the size including the terminating null, with one the length
    // without it: for "C:\a" first 5, then 4. A second result that is not smaller means the path
    // grew in between, and counts as failure.
    DWORD n = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w->c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    // "C:\" keeps its separator; a trailing one anywhere else would double when names are added.
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    // "\\srv\share\f" becomes "\\?\UNC\srv\share\f", and "C:\a" becomes "\\?\C:\a". The device
    // prefixes are tested first because they begin with two separators as well.
    if (has_prefix(full, L"\\\\?\\") || has_prefix(full, L"\\\\.\\"))  // "//?/C:/x" typed with slashes
        *w = full;
    else if (has_prefix(full, L"\\\\"))
        *w = L"\\\\?\\UNC\\" + full.substr(2);
    else
        *w = L"\\\\?\\" + full;
    return true;
}

}  // namespace

bool pv_win_path(const std::string& path, std::wstring* out) {
    if (!pv_utf8_to_utf16(path, out)) {
        errno = EILSEQ;
        return false;
    }
    size_t len = out->size();
    // The size returned includes the terminating null, which stands for the joining separator.
    // With MAX_PATH at 260 the limit is 248: a directory of 200 characters counts 201, so a
    // relative path of 47 takes the long form.
    if (!fully_qualified(*out)) len += GetCurrentDirectoryW(0, nullptr);
    if (len >= kPlainLimit) make_long(out);  // on failure the plain form fails at the call
    return true;
}

bool pv_win_full_path(const std::string& path, std::wstring* out) {
    if (!pv_utf8_to_utf16(path, out)) {
        errno = EILSEQ;
        return false;
    }
    if (!make_long(out)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

std::wstring pv_win_join(const std::wstring& dir, const wchar_t* name) {
    std::wstring p = dir;
    // An empty dir gets no separator, which would turn a relative name into one at the root.
    if (!p.empty() && p.back() != L'\\' && p.back() != L'/') p += L'\\';
    return p += name;
}

int pv_win_errno(DWORD err) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    // Even ERROR_SUCCESS ends here, so the result is nonzero for every code.
    default:
        return EIO;
    }
}

std::FILE* pv_win_fopen(const std::string& path, const char* mode) {
    std::wstring w, wmode;
    if (!pv_win_path(path, &w)) return nullptr;
    for (const char* m = mode; *m; m++) wmode += wchar_t(*m);
    return _wfopen(w.c_str(), wmode.c_str());
}

bool pv_win_stat(const std::wstring& wpath, BY_HANDLE_FILE_INFORMATION* info, bool follow) {
    // Opening with no access right works on directories too.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Sharing all three modes lets files that others hold open for writing or deletion be
    // examined.
    HANDLE h = CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool pv_win_remove_tree(const std::wstring& wpath) {
    DWORD attr = GetFileAttributesW(wpath.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link to a directory is a directory entry itself, which DeleteFileW refuses.
        if (attr & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(wpath.c_str()) != 0;
        // DeleteFileW refuses read-only files. Should clearing the attribute fail, the deletion
        // reports it.
        if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wpath.c_str(), attr & ~DWORD(FILE_ATTRIBUTE_READONLY));
        return DeleteFileW(wpath.c_str()) != 0;
    }
    bool ok = true;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pv_win_join(wpath, L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
            // The recursive call stands before "&& ok", so one failure does not keep the remaining
            // entries from being removed.
            ok = pv_win_remove_tree(pv_win_join(wpath, fd.cFileName)) && ok;
        } while (FindNextFileW(h, &fd));
        // The search holds the directory open; removed before this, it could linger and make its
        // parent count as not empty.
        FindClose(h);
    }
    return RemoveDirectoryW(wpath.c_str()) != 0 && ok;
}
