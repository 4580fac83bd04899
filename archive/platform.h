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

// While one lives, SIGINT, SIGTERM and SIGHUP are held back from this process
// (children still receive them), so clean-up runs; they take effect when it ends.
class HoldInterrupts {
public:
    HoldInterrupts();
    ~HoldInterrupts();
    HoldInterrupts(const HoldInterrupts&) = delete;
    HoldInterrupts& operator=(const HoldInterrupts&) = delete;
};

// The directory holding the running executable, or "" when unknown.
std::string exe_dir();

bool is_executable_file(const std::string& path);
bool is_regular_file(const std::string& path);
bool exists(const std::string& path);
int64_t file_size(const std::string& path);  // -1 when stat fails

// mkdtemp semantics on a template ending in "XXXXXX"; false with errno set.
bool make_temp_dir(std::string& templ);
void make_dir(const std::string& path);  // errors ignored
// Removes a directory tree without following links inside it.
void remove_tree(const std::string& path);
std::string absolute(const std::string& path);

// Moves the read position forward; false when the position would not fit.
bool seek_forward(FILE* f, uint64_t by);

}  // namespace kvarnwrap::sys
