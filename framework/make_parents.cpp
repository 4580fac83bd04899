/*
 * Walks the path once and creates each directory before the ones inside it.
 */
#include "framework/make_parents.h"

#include "framework/framework_platform.h"

void pv_make_parents(const std::string& path) {
    std::string::size_type last = path.rfind('/');
    if (last == std::string::npos || last == 0) return;
    std::string prefix;
    // "/x/y/f" tries "/x", then "/x/y"; the part after the last slash is never created.
    for (std::string::size_type i = 0; i <= last; ++i) {
        if (i == last || path[i] == '/') {
            if (!prefix.empty() && prefix != ".") pv_mkdir(prefix);
            prefix += '/';
        } else {
            prefix += path[i];
        }
    }
}
