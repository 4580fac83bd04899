#pragma once
#include <string>
#include <vector>

// `treeseal --kvarn ...`: drives the external archiver and reads its archives.
namespace kvarnwrap {

// argv[0] is "--kvarn"; returns the process exit status (0, 2 or 3, or a child's).
int main_dispatch(int argc, char** argv);

// The size and ratio report of an archive: 0 printed, 2 cannot open, 3 not an archive or truncated.
int cmd_ratio(const std::string& path);

// .tar/.tar.gz/.tgz/.zip/.gz <-> .kvarn through a temporary staging directory.
int cmd_convert(const std::string& in, const std::string& out);

// The archiver's path, or "" when none is found.
std::string find_kvarn();
// 0 with bin filled, or 2 after printing the no-binary message.
int need_kvarn(std::string& bin);

// Runs args[0] (searched on PATH when bare) with the rest as its arguments,
// without a shell; 0 when it succeeded, non-zero otherwise.
int run_argv(const std::vector<std::string>& args);

// Removes a tree, but only one below "TEMP/kvarn-convert-" (TEMP: sys::temp_base()).
void rm_rf(const std::string& path);

std::string base_name(const std::string& path);
bool ends_with(const std::string& s, const std::string& suffix);
// name with control characters and backslashes escaped (\n, \t, \033, \\) as
// kvarn -l writes them, so a row cannot be split or reach the terminal raw.
std::string printable(const std::string& name);

}  // namespace kvarnwrap
