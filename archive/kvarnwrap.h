#pragma once
#include <string>

namespace kvarnwrap {

// argv[0] is "--kvarn"; returns the process exit status (0, 2 or 3).
int main_dispatch(int argc, char** argv);

int cmd_ratio(const std::string& path);

}  // namespace kvarnwrap
