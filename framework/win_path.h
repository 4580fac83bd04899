#pragma once
// Windows only: the wide form of a UTF-8 path for a Win32 or _w C runtime call.
// Both return false when the path is not UTF-8 (errno is then EILSEQ).
#include <windows.h>

#include <cstdio>
#include <string>

// The path as given while its plain form stays below MAX_PATH, else the
// absolute "\\?\" form; for one call on one path.
bool pv_win_path(const std::string& path, std::wstring* out);

// Always the absolute "\\?\" form: a base that names are appended to, at any depth.
bool pv_win_full_path(const std::string& path, std::wstring* out);

// dir, a "\" unless dir ends in one, and name.
std::wstring pv_win_join(const std::wstring& dir, const wchar_t* name);

// The errno that a Win32 error code stands for, for messages through strerror.
int pv_win_errno(DWORD err);

// _wfopen of the path; null with errno set on failure.
std::FILE* pv_win_fopen(const std::string& path, const char* mode);

// Status of a path, of what a link leads to unless follow is false; false when it cannot be examined.
bool pv_win_stat(const std::wstring& wpath, BY_HANDLE_FILE_INFORMATION* info, bool follow = true);

// Removes the tree at a pv_win_full_path; a link (reparse point) is removed itself, never entered.
bool pv_win_remove_tree(const std::wstring& wpath);
