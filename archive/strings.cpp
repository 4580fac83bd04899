/*
 * Small string helpers for paths and names, with no shared state.
 */
#include <cstdio>
#include <string>

#include "archive/kvarnwrap.h"
#include "kvarn/printable.h"

namespace kvarnwrap {

// "a/b" gives "b", a path without a slash is returned whole, and "a/b/" gives an empty name.
std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size test comes first because the subtraction would wrap for a shorter s.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string printable(const std::string& name) { return kvarn::printable(name); }

}  // namespace kvarnwrap
