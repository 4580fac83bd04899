#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "framework/utf16.h"
#include "framework/win_path.h"

namespace {

std::wstring wide(const std::string& s) {
    std::wstring w;
    EXPECT_TRUE(pv_utf8_to_utf16(s, &w)) << s;
    return w;
}

std::wstring cwd() {
    // With no buffer the call returns the size including the terminating null; the second call
    // returns the length without it, so resize cuts the null off.
    std::wstring d(GetCurrentDirectoryW(0, nullptr), L'\0');
    d.resize(GetCurrentDirectoryW(DWORD(d.size()), d.data()));
    return d;
}

// Windows does not treat "/" as a separator after \\?\, so long forms are expected with
// backslashes only.
std::wstring backslashed(std::wstring w) {
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

// The index keeps neighbouring names different, and the result ends in "/": folders(2, "d") is
// "d0/d1/".
std::string folders(size_t n, const std::string& part) {
    std::string p;
    for (size_t i = 0; i < n; i++) p += part + std::to_string(i) + "/";
    return p;
}

}  // namespace

TEST(WinPath, PlainWhileShortLongFormOtherwise) {
    // Eight names of 40 letters, a digit and a slash: 8 * 42 = 336, beyond the classic limit of
    // 260.
    const std::string deep = folders(8, std::string(40, 'd'));  // 336 characters
    struct Case {
        std::string path;
        std::wstring want;
    } cases[] = {
        {"t/a.txt", L"t/a.txt"},
        {"C:/x/caf\xC3\xA9", L"C:/x/caf\u00e9"},
        // Taken literally, as the long form is.
        {"\\\\?\\C:\\" + deep, wide("\\\\?\\C:\\" + deep)},
        {"C:/" + deep + "../x", L"\\\\?\\C:\\" + backslashed(wide(folders(7, std::string(40, 'd')))) + L"x"},
        {"//?/C:/" + deep, L"\\\\?\\C:\\" + backslashed(wide(deep.substr(0, deep.size() - 1)))},
        {"\\\\server\\share\\" + deep,
         L"\\\\?\\UNC\\server\\share\\" + backslashed(wide(deep.substr(0, deep.size() - 1)))},
        {deep + "f", L"\\\\?\\" + cwd() + L"\\" + backslashed(wide(deep)) + L"f"},
    };
    for (const Case& c : cases) {
        std::wstring got;
        ASSERT_TRUE(pv_win_path(c.path, &got)) << c.path;
        EXPECT_EQ(got, c.want) << c.path;
    }
}

TEST(WinPath, FullPathIsABaseForNames) {
    std::wstring got;
    ASSERT_TRUE(pv_win_full_path("t/", &got));
    // The full form has the prefix even for a short path, and the final slash goes.
    EXPECT_EQ(got, L"\\\\?\\" + cwd() + L"\\t");
    EXPECT_EQ(pv_win_join(got, L"n"), got + L"\\n");
    ASSERT_TRUE(pv_win_full_path("C:/", &got));
    // A drive root keeps its backslash, and pv_win_join then adds no second one.
    EXPECT_EQ(got, L"\\\\?\\C:\\");
    EXPECT_EQ(pv_win_join(got, L"n"), L"\\\\?\\C:\\n");
}

TEST(WinPath, BytesThatAreNotUtf8AreRefused) {
    std::wstring got;
    // Cleared so that an older error cannot satisfy the EILSEQ check.
    errno = 0;
    EXPECT_FALSE(pv_win_path("caf\xE9", &got));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_FALSE(pv_win_full_path("caf\xE9", &got));
    EXPECT_EQ(pv_win_fopen("caf\xE9", "rb"), nullptr);
}

// A tree 1,000 characters deep with names in several scripts: made, written, read,
// examined and removed through the helpers alone.
TEST(WinPath, DeepUnicodeTreeRoundTrip) {
    // The process id keeps parallel runs in the same directory apart.
    const std::string top = "ts-win-path-" + std::to_string(GetCurrentProcessId());
    struct Cleanup {
        const std::string& top;
        // On a full run the tree is already gone by now, so the result is ignored.
        ~Cleanup() {  // also when an assertion ends the test early
            std::wstring w;
            if (pv_win_full_path(top, &w)) pv_win_remove_tree(w);
        }
    } cleanup{top};
    std::string dir = top;
    // CreateDirectoryW makes one level at a time, so the top comes first and each parent exists
    // before its child. The size counts UTF-8 bytes: a level adds 49 bytes but only 42 UTF-16
    // units, which still ends far beyond 260.
    for (bool first = true; dir.size() < 1000; first = false) {
        if (!first) dir += "/\xE6\x97\xA5\xE6\x9C\xAC-caf\xC3\xA9-\xF0\x9F\x98\x80-" + std::string(30, 'x');
        std::wstring w;
        ASSERT_TRUE(pv_win_path(dir, &w));
        ASSERT_TRUE(CreateDirectoryW(w.c_str(), nullptr)) << dir.size() << " " << GetLastError();
    }
    const std::string file = dir + "/\xE2\x9C\x93.txt";
    std::FILE* f = pv_win_fopen(file, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite("deep", 1, 4, f), 4u);
    ASSERT_EQ(std::fclose(f), 0);
    f = pv_win_fopen(file, "rb");
    ASSERT_NE(f, nullptr);
    // Zeroed, so the four bytes read are followed by a null. Asking for eight would reveal extra
    // bytes in the file.
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
    // The file must be closed before the tree is removed, as an open handle can block deletion on
    // Windows.
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "deep");
    std::wstring w;
    ASSERT_TRUE(pv_win_path(file, &w));
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(pv_win_stat(w, &info));
    EXPECT_EQ(info.nFileSizeLow, 4u);
    ASSERT_TRUE(pv_win_full_path(top, &w));
    EXPECT_TRUE(pv_win_remove_tree(w));
    EXPECT_EQ(GetFileAttributesW(w.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WinPath, ErrorsReadAsErrno) {
    // A missing file and a missing parent folder are separate Windows errors but share ENOENT.
    EXPECT_EQ(pv_win_errno(ERROR_FILE_NOT_FOUND), ENOENT);
    EXPECT_EQ(pv_win_errno(ERROR_PATH_NOT_FOUND), ENOENT);
    EXPECT_EQ(pv_win_errno(ERROR_ACCESS_DENIED), EACCES);
    EXPECT_EQ(pv_win_errno(ERROR_FILE_EXISTS), EEXIST);
    EXPECT_EQ(pv_win_errno(ERROR_DISK_FULL), ENOSPC);
}
