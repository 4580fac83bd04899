#include "archive/kvarnwrap.h"
#include "archive/platform.h"

namespace kvarnwrap {

int run_argv(const std::vector<std::string>& args) { return sys::run(args, {}); }

void rm_rf(const std::string& path) {
    static const std::string kPrefix = "/tmp/kvarn-convert-";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0 || path.find("/..") != std::string::npos) return;
    sys::remove_tree(path);
}

}  // namespace kvarnwrap
