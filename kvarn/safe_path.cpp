/*
 * Checks an archive path by its text alone, then walks it one directory at a time. The split
 * yields plain names, and each open is relative to the descriptor of the directory before it, so
 * the walk never hands the system a path of several components. Failures leave their reason in
 * why.
 */
#include "kvarn/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvarn {

bool split_safe_path(const std::string& path, std::vector<std::string>& parts, std::string& why) {
    parts.clear();
    if (path.empty()) {
        why = "empty path";
        return false;
    }
    if (path[0] == '/') {
        why = "absolute path";
        return false;
    }
    // System calls stop at a NUL, so they would see a shorter name than the one checked.
    if (path.find('\0') != std::string::npos) {
        why = "NUL byte in path";
        return false;
    }
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Catches a doubled or trailing slash too: "a/" splits into "a" and an empty part.
        if (part.empty() || part == ".") {
            why = "empty or \".\" path component";
            return false;
        }
        if (part == "..") {
            why = "\"..\" in path";
            return false;
        }
        parts.push_back(part);
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

int open_child_dir(int dir, const std::string& part, bool create, std::string& why) {
    const char* name = part.c_str();
    int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because something else may have made the name meanwhile; the second
        // open still insists on a real directory.
        if (mkdirat(dir, name, 0777) != 0 && errno != EEXIST) {
            why = std::string("cannot create directory ") + name + ": " + strerror(errno);
            return -1;
        }
        next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
        int e = errno;
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            why = "path goes through a symbolic link";
        else if (e == ENOTDIR)
            why = std::string(name) + " is not a directory";
        else
            why = std::string(name) + ": " + strerror(e);
    }
    return next;
}

int open_parent(int root, const std::vector<std::string>& parts, bool create, std::string& why) {
    // A duplicate lets the loop close each directory it leaves while root stays open for the
    // caller.
    int cur = dup(root);
    if (cur < 0) {
        why = strerror(errno);
        return -1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        const int next = open_child_dir(cur, parts[i], create, why);
        close(cur);
        if (next < 0) return -1;
        cur = next;
    }
    return cur;
}

}  // namespace kvarn
