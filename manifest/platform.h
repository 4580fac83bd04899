#pragma once
// What the manifest engine needs from the system, one function each.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class FileKind { regular, directory, other };

// Identity of a file: device and inode, or volume and file index on Windows.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool valid = false;
    bool operator==(const FileId& o) const { return valid && o.valid && volume == o.volume && index == o.index; }
};

struct FileStatus {
    FileKind kind = FileKind::other;
    FileId id;
    uint64_t size = 0;  // bytes, for a regular file
};

// Status of a path, following links; false when it cannot be examined.
bool platform_stat(const std::string& path, FileStatus* st);
// The same without following a link: a link itself is FileKind::other.
bool platform_lstat(const std::string& path, FileStatus* st);

// An open directory of a walk. Names are opened relative to it, so a tree may be
// deeper than the system's path limit. What it holds is the platform's own: a
// descriptor on POSIX; the platform file may keep the full path instead.
struct PlatformDir;
using DirHandle = std::shared_ptr<PlatformDir>;

// Opens a directory by path (as typed, relative to the working directory); null
// and errno on failure (ENOTDIR for anything but a directory).
DirHandle platform_open_dir(const std::string& path);
// Opens the subdirectory `name` of `parent`, following a link; null and errno on failure.
DirHandle platform_open_subdir(const PlatformDir& parent, const std::string& name);
// Opens the directory that holds dir, as ".." names it; null and errno on failure.
// Below a link that was followed, that is the link's target's parent: the caller
// checks the identity it expects.
DirHandle platform_open_parent(const PlatformDir& dir);
// Identity of an open directory (invalid when the system cannot tell).
FileId platform_dir_id(const PlatformDir& dir);
// Directory handles open in the process now, the walk's own and those held by queued jobs.
int platform_open_dir_count();

// bad_name: a name with no UTF-8 form (on Windows, UTF-16 with an unpaired
// surrogate); *name is then its shown form, for the message, and nothing can open it.
enum class DirRead { entry, end, error, bad_name };
// Next name of `dir`, never "." or "..". *regular is true when the reader already
// knows the name is a regular file (not a link), false when it does not know.
// With link, *link is true when the name is a symbolic link (or on Windows any
// reparse point), asked of the system only where the reader does not know.
DirRead platform_read_dir(PlatformDir& dir, std::string* name, bool* regular, bool* link = nullptr);

// Status of `name` in `dir`, following links; false when it cannot be examined.
// A folder the reader has just listed stays a folder (with no identity) when it
// is gone by the time of the query, so its loss is reported where it is opened.
bool platform_stat_at(const PlatformDir& dir, const std::string& name, FileStatus* st);

// What changes when a file is written: compared before and after it is read.
// Times are nanoseconds since 1970 (UTC) on both builds.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;  // the status change (Windows: ChangeTime); not compared
    FileId id;  // not compared; invalid where the platform does not tell
    bool operator==(const FileStamp& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
};
// Opens a regular file for untranslated reading: `name` in `dir`, or the path
// `name` when dir is null. -1 when it cannot be opened or is not a regular file
// (a FIFO or a device would block or never end). Close with platform_close_file.
// With stamp, also what platform_file_stamp would give, from the same query.
// errno tells why after a failure: ENOENT when the name does not exist, ENODEV
// when it is no regular file.
int platform_open_file(const PlatformDir* dir, const std::string& name, FileStamp* stamp = nullptr);
void platform_close_file(int fd);
// Reads up to len bytes; 0 at the end, -1 and errno on an error.
long platform_read_file(int fd, void* buf, size_t len);
// Back to the first byte, to read a file once more.
bool platform_rewind_file(int fd);
// Up to len bytes from offset, without moving the file's offset, so threads may
// read pieces of one file side by side; fewer only at the end; -1 and errno on an error.
long platform_read_file_at(int fd, uint64_t offset, void* buf, size_t len);

bool platform_file_stamp(int fd, FileStamp* st);
// The stamp of `name` in dir, following links, without opening it; false when
// it cannot be examined or is not a regular file. Safe on any thread while
// another lists the folder on.
bool platform_stamp_at(const PlatformDir& dir, const std::string& name, FileStamp* st);

// Splits a path from a manifest into the names to open one after another below
// the tree's top ("." and empty names dropped); false when the path leaves the
// tree: absolute, a ".." name, or on Windows a drive or UNC prefix.
bool platform_split_inside(std::string_view rel, std::vector<std::string>* names);

// path with its last name replaced by `name`: "d/m" and ".x" give "d/.x", "m" gives ".x".
std::string platform_beside(const std::string& path, const std::string& name);
// The last name of path ("m" for "d/m").
std::string platform_last_name(const std::string& path);

// How a manifest reaches its destination: `replace` writes a new file beside it and
// renames it over the old one (absent, a regular file, or a link, which is replaced
// itself); `direct` writes to it as it is (a device, a pipe, a directory's error).
enum class WriteMode { replace, direct };
WriteMode platform_write_mode(const std::string& path);
// Fails as opening path for writing would, without changing it: false and errno
// when an existing regular file at path may not be written.
bool platform_may_write(const std::string& path);
// Creates the new file path (never an existing one) for writing in text mode; null and errno on failure.
// The permissions of `like` are copied when it is an existing regular file.
FILE* platform_create_new(const std::string& path, const std::string& like);
// Flushes f and waits until its data is on the disk; false and errno on failure.
bool platform_sync_file(FILE* f);
// Starts the way of len bytes written at offset of f to the disk, without
// waiting for them; nothing where the system has no such call or f is no file.
void platform_write_behind(FILE* f, uint64_t offset, uint64_t len);
// Renames from over to in one step (to may exist) and makes the rename durable; false and errno on failure.
bool platform_replace_file(const std::string& from, const std::string& to);
bool platform_remove_file(const std::string& path);
// fopen of a path, for the manifest and the self-test's files.
FILE* platform_fopen(const std::string& path, const char* mode);
// Opens path to be written as it is (a device, a pipe, or a file rewritten in
// place), truncated; a pipe with no reader fails (ENXIO) rather than wait for one.
FILE* platform_open_direct(const std::string& path);
// Identity of an open stream's file, when it is a regular file.
bool platform_stream_file(FILE* f, FileId* id);
// Whether two streams write to the same file, pipe or device.
bool platform_same_stream(FILE* a, FILE* b);
// Standard input untranslated (Windows reads it as text otherwise).
void platform_binary_stdin();

// Creates one directory level; false if it exists or cannot be made.
bool platform_mkdir(const std::string& path);

// Removes a tree without following links out of it; false on any failure.
bool platform_remove_tree(const std::string& path);

// Folder for scratch trees (TMPDIR when it names an absolute path), without a trailing separator.
std::string platform_temp_base();

uint32_t platform_tick_ms();
uint32_t platform_pid();

// Called once by a hashing thread before its first file, when it opens no
// directory of its own. Where the system allows, the thread then has a table of
// descriptors of its own, so its opens and closes take no lock the other threads
// take; the directories it opens files in are copied into it as it needs them.
void platform_hashing_thread_begin();
// Whether hashing threads may have tables of their own (yes unless turned off, for tests).
void platform_allow_private_descriptors(bool allow);

// Descriptors (handles) the process may have open at once.
int platform_descriptor_limit();

// Processors this process may run on.
int platform_cpu_count();

// Feeds the first size bytes of the open file fd to consume, in order, straight
// from the system's cache without copying them. `done`: the file's offset is
// then past them; `unavailable`: nothing was fed (the platform or the file
// cannot be mapped); `failed`: the file shrank meanwhile and only part was fed.
enum class MappedRead { done, unavailable, failed };
MappedRead platform_read_mapped(int fd, uint64_t size, const std::function<void(const unsigned char*, size_t)>& consume);

// A large file that several threads read side by side, each a piece at a time
// into a buffer of its own, whatever descriptor table a thread has. Opened by
// the thread whose table holds fd; null when the others could not read it.
struct SharedFile;
SharedFile* platform_share_file(int fd, uint64_t size);
// Any thread: consume gets the len bytes at offset, all at once; false (consume
// not called) when they cannot all be read, as when the file shrank.
bool platform_read_shared(SharedFile* f, uint64_t offset, size_t len,
                          const std::function<void(const unsigned char*, size_t)>& consume);
// This thread reads no shared file for now: what it opened to read one is closed.
void platform_leave_shared();
void platform_unshare_file(SharedFile* f);

// While a status line is on the terminal: an interrupt (Ctrl-C, or a request to
// end) that would end the process writes erase to standard error first. Each call
// replaces the text (at most 1023 bytes); null stops it. Where the program handles
// such a signal itself, it is left alone.
void platform_erase_on_interrupt(const char* erase, size_t len);

// Whether standard error is a terminal (a console on Windows), and its width in
// columns (80 when it cannot tell).
// While a new manifest is written: an interrupt (SIGINT, SIGTERM, SIGHUP; on
// Windows Ctrl-C, Ctrl-Break or the console closed) that would end the process
// removes it first, and the process ends as that interrupt ends it (on Windows
// with STATUS_CONTROL_C_EXIT). "" stops it.
void platform_remove_on_interrupt(const std::string& path);
// Holds those interrupts back (true) until released (false), so a file made
// meanwhile is registered before an interrupt can see it. A rename of the
// registered file by platform_replace_file is never split by one either.
void platform_hold_interrupts(bool hold);
// Removes that file now (the process is about to end on a fatal error).
void platform_remove_unfinished();

bool platform_stderr_is_terminal();
bool platform_stdout_is_terminal();
int platform_terminal_columns();
