#pragma once
#include <string>
#include <vector>

namespace kvarn {

// Splits an archive path into components; false with the reason when it is
// absolute, empty, or has an empty, "." or ".." component.
bool split_safe_path(const std::string& path, std::vector<std::string>& parts, std::string& why);

// Opens (and with create, makes) the directory that holds parts.back(),
// starting at root and never following a symbolic link. -1 with why set.
int open_parent(int root, const std::vector<std::string>& parts, bool create, std::string& why);

// One step of that: the directory name inside the one open as dir.
int open_child_dir(int dir, const std::string& name, bool create, std::string& why);

}  // namespace kvarn
