#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the archive wrapper needs from the operating system.
namespace kvarnwrap::sys {

struct RunOptions {
    std::string cwd;          // run the child here when not empty
    std::string stdout_path;  // send the child's standard output to this new file when not empty
};

// Runs a child and waits for it: 0 success, its exit status, 128 + signal,
// or 2 after a message when it cannot be started at all.
int run(const std::vector<std::string>& args, const RunOptions& opt);

// How the child of the last run() ended, so a caller can name it: ran is
// false when none was started; signal is the one that ended it, or 0.
struct ChildEnd {
    bool ran = false;
    int signal = 0;
};
ChildEnd last_child();

// While one lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT do not end this process: they
// are passed on to the running child, and once one came run() starts no more
// children and reports 128 + the signal. When it ends, the signal is raised
// again, so clean-up runs first and the process still ends with its status.
class PassInterrupts {
public:
    PassInterrupts();
    ~PassInterrupts();
    PassInterrupts(const PassInterrupts&) = delete;
    PassInterrupts& operator=(const PassInterrupts&) = delete;
    static int signal();  // the signal that came, or 0
};

// Where temporary folders go: TMPDIR when it names an absolute path, else /tmp.
std::string temp_base();
// The directory holding the running executable, or "" when unknown.
std::string exe_dir();
// Whether this build runs an archiver at all (the Windows build starts no children yet).
bool runs_archiver();

bool is_executable_file(const std::string& path);
bool is_regular_file(const std::string& path);
bool exists(const std::string& path);
int64_t file_size(const std::string& path);  // -1 when stat fails
// fopen(path, "rb"), also for names and lengths the narrow call cannot take on Windows.
FILE* open_read(const std::string& path);

// What tells one version of a file from another; all zero when it is absent.
struct FileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0;
    bool exists = false;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::string& path);
void remove_file(const std::string& path);  // errors ignored

// mkdtemp semantics on a template ending in "XXXXXX"; false with errno set.
bool make_temp_dir(std::string& templ);
void make_dir(const std::string& path);  // errors ignored
// Removes a directory tree without following links inside it.
void remove_tree(const std::string& path);
std::string absolute(const std::string& path);

// Moves the read position forward; false when the position would not fit.
bool seek_forward(FILE* f, uint64_t by);

}  // namespace kvarnwrap::sys
