// The child-process registry, with real processes started by the test.
#include <gtest/gtest.h>

#include <string>

#include "xwin32/layer.h"

namespace {

// A cmd.exe child: suspended (so it keeps running) or ending with its exit code.
PROCESS_INFORMATION start(const std::wstring& args, bool suspended) {
    // CreateProcessW may write to its command line, so it gets a modifiable string.
    std::wstring line = L"cmd.exe /c " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                        nullptr, &si, &pi))
        return PROCESS_INFORMATION{};
    // The process handle passes to the caller. A suspended child has no other thread handle here
    // to resume it, so it stays alive until terminated.
    CloseHandle(pi.hThread);
    return pi;
}

TEST(Children, PollCollectsTheExitOnce) {
    EXPECT_EQ(pv_win32_child_exited(424242, nullptr), -1) << "never registered";
    PROCESS_INFORMATION pi = start(L"exit 300", false);
    ASSERT_NE(pi.hProcess, nullptr);
    int pid = static_cast<int>(pi.dwProcessId);
    EXPECT_EQ(pv_win32_register_child(pid, pi.hProcess), 0);
    // The poll does not have to wait for the exit, so the test does. The registered handle is
    // still open at this point.
    WaitForSingleObject(pi.hProcess, 30000);
    // A stored status is a low byte, 0 to 255, so -5 would show that nothing was written.
    int status = -5;
    EXPECT_EQ(pv_win32_child_exited(pid, &status), pid);
    // 300 is 0x12c, whose low byte is 0x2c, so the expected status is 44.
    EXPECT_EQ(status, 300 & 0xff) << "the low byte of the exit code";
    EXPECT_EQ(pv_win32_child_exited(pid, &status), -1) << "collected once";
}

TEST(Children, StillActiveCodeReadsAsRunning) {
    PROCESS_INFORMATION pi = start(L"exit 259", false);
    ASSERT_NE(pi.hProcess, nullptr);
    int pid = static_cast<int>(pi.dwProcessId);
    pv_win32_register_child(pid, pi.hProcess);
    WaitForSingleObject(pi.hProcess, 30000);
    // 259 is STILL_ACTIVE, the code Windows also reports for a running process, so this ended
    // child polls as 0.
    EXPECT_EQ(pv_win32_child_exited(pid, nullptr), 0);
    EXPECT_EQ(pv_win32_child_exited(pid, nullptr), 0) << "and stays registered";
}

TEST(Children, KillKeepsTheEntryUntilPolled) {
    PROCESS_INFORMATION pi = start(L"exit 0", true);
    ASSERT_NE(pi.hProcess, nullptr);
    int pid = static_cast<int>(pi.dwProcessId);
    PROCESS_INFORMATION first = start(L"exit 0", true);
    ASSERT_NE(first.hProcess, nullptr);
    // The registry closes a handle it replaces. Registering a duplicate leaves first.hProcess
    // valid for the cleanup below.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first.hProcess, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    pv_win32_register_child(pid, copy);
    // Same id, different process: from here the entry must follow the second handle.
    pv_win32_register_child(pid, pi.hProcess);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(copy, &flags)) << "the replaced handle is closed";
    TerminateProcess(first.hProcess, 0);
    CloseHandle(first.hProcess);
    EXPECT_EQ(pv_win32_child_exited(pid, nullptr), 0) << "the second handle: still running";
    // The kill does not collect the exit. The entry remains for the poll below, which reads the
    // exit code 1 set by the kill.
    EXPECT_EQ(pv_win32_kill_child(pid), 0);
    WaitForSingleObject(pi.hProcess, 30000);
    int status = -5;
    EXPECT_EQ(pv_win32_child_exited(pid, &status), pid);
    EXPECT_EQ(status, 1);
}

TEST(Children, KillByIdOfAnUnregisteredProcess) {
    PROCESS_INFORMATION pi = start(L"exit 0", true);
    ASSERT_NE(pi.hProcess, nullptr);
    // No handle was registered, so the process is found by its id. The test still owns pi.hProcess
    // and must close it itself.
    EXPECT_EQ(pv_win32_kill_child(static_cast<int>(pi.dwProcessId)), 0);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(pv_win32_kill_child(0x7ffffff0), -1) << "no such process";
}

}  // namespace
