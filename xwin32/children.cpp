// Child processes registered by framework code, polled and stopped by process id.
#include "xwin32/layer.h"

namespace {

// Survives XCloseDisplay; owns each handle until the exit is collected.
std::map<int, HANDLE> g_children;

}  // namespace

using namespace xw;

// Takes over the handle. A pid registered again closes the earlier handle, unless it is the same
// one, which must stay open.
int pv_win32_register_child(int pid, void* process) {
    Lock lock(mu());
    auto it = g_children.find(pid);
    if (it != g_children.end() && it->second != process) CloseHandle(it->second);
    g_children[pid] = static_cast<HANDLE>(process);
    return 0;
}

// Returns 0 while the child runs, its pid once when it has exited, and -1 for an unknown pid, so a
// second call after the exit was collected gives -1.
int pv_win32_child_exited(int pid, int* status) {
    Lock lock(mu());
    auto it = g_children.find(pid);
    if (it == g_children.end()) return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(it->second, &code)) return -1;
    if (code == STILL_ACTIVE) return 0;
    if (status) *status = static_cast<int>(code & 0xff);
    CloseHandle(it->second);
    g_children.erase(it);
    return pid;
}

int pv_win32_kill_child(int pid) {
    Lock lock(mu());
    auto it = g_children.find(pid);
    // The entry stays in the map, so the exit can still be collected by pv_win32_child_exited.
    if (it != g_children.end()) return TerminateProcess(it->second, 1) ? 0 : -1;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return -1;
    BOOL ok = TerminateProcess(process, 1);
    CloseHandle(process);
    return ok ? 0 : -1;
}
