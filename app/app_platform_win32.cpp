#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/app_platform.h"
#include "framework/utf16.h"

// The C runtime's argv went through the ANSI code page, which loses every
// character outside it; the wide command line has them all.
bool app_arguments(int, char**, std::vector<std::string>* out) {
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) {
        fputs("treeseal: error: cannot read the command line\n", stderr);
        return false;
    }
    out->clear();
    bool ok = true;
    for (int i = 0; i < n && ok; i++) {
        std::string s;
        ok = pv_utf16_to_utf8(w[i], &s);
        if (ok)
            out->push_back(std::move(s));
        else
            fprintf(stderr, "treeseal: error: argument %s is not valid Unicode\n", pv_utf16_shown(w[i]).c_str());
    }
    LocalFree(w);
    return ok;
}

namespace {

UINT g_saved_output_cp = 0;

void restore_output_cp() { SetConsoleOutputCP(g_saved_output_cp); }

bool is_console(DWORD which) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

// A pipe or a file gets the bytes unchanged; a console reads them in its
// output code page, which becomes UTF-8 while the program runs.
void app_console_utf8() {
    if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
    g_saved_output_cp = GetConsoleOutputCP();
    if (g_saved_output_cp == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    atexit(restore_output_cp);
}

// The C runtime's console output is not the bytes' code page everywhere (Wine's
// reads them in the ANSI one), so a console gets the characters themselves.
void app_write(std::FILE* stream, const std::string& text) {
    HANDLE h = HANDLE(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    std::wstring w;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) && pv_utf8_to_utf16(text, &w)) {
        fflush(stream);
        size_t done = 0;
        while (done < w.size()) {
            DWORD n = 0, want = DWORD(std::min<size_t>(w.size() - done, 16384));
            if (!WriteConsoleW(h, w.data() + done, want, &n, nullptr) || n == 0) break;
            done += n;
        }
        if (done == w.size()) return;
        // What the console refused goes out as bytes, where a failure is seen by ferror.
        std::string rest = pv_utf16_shown(std::wstring_view(w).substr(done));
        std::fwrite(rest.data(), 1, rest.size(), stream);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}
