#pragma once
#include <cstdio>
#include <ctime>
#include <string>

// The few operating-system services the framework needs, one implementation per platform.

// Creates one directory; failures (already there, no permission) are the caller's to notice later.
void pv_mkdir(const std::string& path);

// fopen of a UTF-8 path (on Windows through the wide call, long paths included).
std::FILE* pv_fopen(const std::string& path, const char* mode);
// Removes path if it is a regular file (what a failed write left); devices and the rest stay.
void pv_remove_regular(const std::string& path);

// Wake-up pipe: fds[0] read end, fds[1] write end. False leaves fds untouched.
bool pv_make_pipe(int fds[2]);

// Waits until fd has data to read or the seconds have passed; fd < 0 only sleeps.
void pv_wait_readable(int fd, double seconds);

// Writes one byte; safe inside a signal handler. The result is ignored by design.
void pv_write_wake_byte(int fd);

// Current UTC broken-down time; thread-safe.
bool pv_utc_now(std::tm& out);

// Ends the process at once with status rc, as POSIX _exit: no atexit handlers,
// no buffers flushed. On Windows no DLL is told either, as ExitProcess would:
// its teardown, while the window's thread is stopped wherever it was, can wait
// for ever for a lock that thread held.
[[noreturn]] void pv_exit_now(int rc);
