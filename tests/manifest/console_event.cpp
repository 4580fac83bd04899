// Sends a console control event to a program the way a user's Ctrl-C or
// Ctrl-Break reaches it: starts the command line on this console, waits until a
// file whose name begins with PREFIX appears in DIR, sends the event to every
// program of the console, and writes what came of it to RESULT:
//   "exit 0xXXXXXXXX"           the program ended with that code
//   "cannot send: error N"      the system would not send the event (the program is ended)
//   "did not end"               the program was still running a minute later (and is ended)
//   "no file"                   the file never appeared (the program is ended)
// console_event ctrl-c|ctrl-break DIR PREFIX RESULT COMMAND-LINE
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The event reaches this program too: it stays to see the other one end.
BOOL WINAPI stay(DWORD) { return TRUE; }

bool file_appeared(const std::wstring& pattern) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

void write_result(const wchar_t* path, const char* text) {
    FILE* f = _wfopen(path, L"wb");
    if (!f) return;
    fputs(text, f);
    fclose(f);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        fputs("usage: console_event ctrl-c|ctrl-break DIR PREFIX RESULT COMMAND-LINE\n", stderr);
        return 2;
    }
    DWORD event = wcscmp(argv[1], L"ctrl-break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    std::wstring pattern = std::wstring(argv[2]) + L"\\" + argv[3] + L"*";
    const wchar_t* result = argv[4];
    std::wstring command = argv[5];
    SetConsoleCtrlHandler(stay, TRUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        fprintf(stderr, "console_event: cannot start the program: error %lu\n", GetLastError());
        return 1;
    }
    char text[64];
    bool appeared = false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
        if ((appeared = file_appeared(pattern))) break;
        if (WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) break;
    }
    if (!appeared) {
        snprintf(text, sizeof text, "no file");
    } else if (!GenerateConsoleCtrlEvent(event, 0)) {
        snprintf(text, sizeof text, "cannot send: error %lu", GetLastError());
    } else if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        snprintf(text, sizeof text, "did not end");
    } else {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        snprintf(text, sizeof text, "exit 0x%08lX", code);
    }
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    write_result(result, text);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}
