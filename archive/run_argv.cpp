/*
 * Thin wrappers over the sys layer: one runs a command with default options, the other removes a
 * temporary conversion folder.
 */
#include "archive/kvarnwrap.h"
#include "archive/platform.h"

namespace kvarnwrap {

int run_argv(const std::vector<std::string>& args) { return sys::run(args, {}); }

void rm_rf(const std::string& path) {
    const std::string prefix = sys::temp_base() + "/kvarn-convert-";
    // Any path outside the temporary prefix, or containing "/..", is ignored without a message.
    if (path.compare(0, prefix.size(), prefix) != 0 || path.find("/..") != std::string::npos) return;
    sys::remove_tree(path);
}

}  // namespace kvarnwrap
