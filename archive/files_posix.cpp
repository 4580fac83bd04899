/*
 * File helpers for POSIX systems. The plain questions use stat and so follow links, while stamp_of
 * and remove_tree use lstat and treat a link as an entry of its own. Failures come back as false,
 * -1, an empty stamp or the path unchanged; removing and making folders report nothing.
 * remove_tree walks by open directory handles instead of path names.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>
#include <filesystem>

#include "archive/platform.h"

namespace kvarnwrap::sys {

bool is_executable_file(const std::string& path) {
    struct stat st;
    // The file type is needed as well, because X_OK on a folder means it may be searched.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

FileStamp stamp_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};
    // Whole seconds become nanoseconds before the rest is added: 2 s and 5 ns give 2000000005.
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, true};
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

FILE* open_read(const std::string& path) { return fopen(path.c_str(), "rb"); }

std::string temp_base() {
    const char* v = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over, because a child may run in another folder and would
    // resolve it differently. Trailing slashes go, so "/var/tmp//" becomes "/var/tmp", but "/"
    // stays.
    std::string base = v && v[0] == '/' ? v : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// mkdtemp writes the chosen letters over the X's in templ itself, so the caller reads the new name
// there.
bool make_temp_dir(std::string& templ) { return mkdtemp(templ.data()) != nullptr; }

void make_dir(const std::string& path) { mkdir(path.c_str(), 0777); }

// A walk by directory handles that holds one open folder at a time, so no
// depth runs out of descriptors or path length. Going back up by ".." is
// checked against the device and inode recorded on the way down.
void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    // A link to a folder is not a folder to lstat: the link goes and its target stays.
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    using Id = std::pair<dev_t, ino_t>;
    std::vector<Id> above;  // the folders we came down through
    std::set<Id> left;      // folders already emptied as far as they go
    for (;;) {
        // closedir closes the handle it was given, so it gets a copy and fd stays open for the
        // calls below.
        DIR* d = fdopendir(dup(fd));
        if (!d) break;
        int child = -1;
        while (struct dirent* e = readdir(d)) {
            const char* n = e->d_name;
            if (!strcmp(n, ".") || !strcmp(n, "..")) continue;
            // EISDIR or EPERM may mean a folder, so removal as a folder is tried next. Other
            // errors leave the entry where it is and the walk goes on.
            if (unlinkat(fd, n, 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
            // Empty folders go here, including one the walk has just come back up from. Only one
            // that still holds something is entered.
            if (unlinkat(fd, n, AT_REMOVEDIR) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) continue;
            child = openat(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat cs;
            // A folder that could not be emptied is still listed when its parent is read again;
            // without this test the walk would enter it forever.
            if (child >= 0 && fstat(child, &cs) == 0 && !left.count({cs.st_dev, cs.st_ino})) break;
            if (child >= 0) close(child);
            child = -1;
        }
        closedir(d);
        struct stat here;
        if (fstat(fd, &here) != 0) {
            if (child >= 0) close(child);
            break;
        }
        if (child >= 0) {
            // The parent is noted and closed before going down, and read again from the start on
            // return. In a/b/f the walk enters b, unlinks f, goes back to a and then removes b.
            above.emplace_back(here.st_dev, here.st_ino);
            close(fd);
            fd = child;
            continue;
        }
        if (above.empty()) break;
        // As empty as it gets: back to the parent, which removes it next.
        left.insert({here.st_dev, here.st_ino});
        struct stat up;
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        // If a folder was moved during the walk, ".." leads somewhere else, and going on would
        // delete there.
        if (fd < 0 || fstat(fd, &up) != 0 || Id(up.st_dev, up.st_ino) != above.back()) break;
        above.pop_back();
    }
    if (fd >= 0) close(fd);
    // Works only if everything below is gone; otherwise the folder and what is left in it stay.
    rmdir(path.c_str());
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

bool seek_forward(FILE* f, uint64_t by) {
    off_t at = ftello(f);
    // Compared by subtraction, because adding first could overflow. A position past the end of the
    // file is accepted by fseeko, so only a later read shows that the file was too short.
    if (at < 0 || by > uint64_t(INT64_MAX) - uint64_t(at)) return false;
    return fseeko(f, off_t(uint64_t(at) + by), SEEK_SET) == 0;
}

}  // namespace kvarnwrap::sys
