#pragma once
// What the manifest engine needs from the system, one function each.
#include <cstdint>
#include <string>

enum class FileKind { regular, directory, other };

// Identity of a directory, to notice one that is already on the walk's path.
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

// True when the directory reader already says the entry is a regular file
// (not a link); false when it does not know.
bool platform_dirent_is_regular(const struct dirent* e);

// Creates one directory level; false if it exists or cannot be made.
bool platform_mkdir(const std::string& path);

// Removes a tree without following links out of it; false on any failure.
bool platform_remove_tree(const std::string& path);

// Folder for scratch trees, without a trailing separator.
std::string platform_temp_base();

uint32_t platform_tick_ms();
uint32_t platform_pid();

// Processors this process may run on.
int platform_cpu_count();

// Whether standard error is a terminal (a console on Windows), and its width in
// columns (80 when it cannot tell).
bool platform_stderr_is_terminal();
int platform_terminal_columns();
