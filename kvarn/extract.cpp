/*
 * Extracts an archive's entries below a destination folder. cmd_extract opens both and lets
 * each_entry pass headers to Extractor::entry, which splits the path, gets a descriptor for the
 * parent folder and makes the entry relative to it. Files and links are made under a temporary
 * name and moved into place once complete. Folder modes and times wait in dirs_ until fix_dirs
 * sets them after the pass. An entry that fails is reported and skipped, and the pass goes on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kvarn/commands.h"
#include "kvarn/entry_pass.h"
#include "kvarn/reader.h"
#include "kvarn/safe_path.h"
#include "kvarn/temp_files.h"

namespace kvarn {

namespace {

// Kept until the pass is over: making entries in a folder changes its modification time, and a
// mode without write permission would keep later entries out.
struct DirFix {
    std::vector<std::string> parts;
    uint32_t mode;
    struct timespec times[2];
};

// The process id keeps runs apart and the counter keeps names within a run apart: the third name
// in process 4242 is .kvarn-4242-2.
std::string temp_name() {
    static unsigned counter = 0;
    return ".kvarn-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

void set_times(const EntryHeader& h, struct timespec ts[2]) {
    // Index 0 is the access time and 1 the modification time; the archive's one time serves for
    // both.
    ts[0].tv_sec = ts[1].tv_sec = time_t(h.mtime_sec);
    // The system calls refuse nanoseconds of a full second or more, so 1500000000 becomes
    // 500000000.
    ts[0].tv_nsec = ts[1].tv_nsec = long(h.mtime_nsec % 1000000000u);
}

class Extractor {
public:
    // mask: the umask applied to the folders made (0 for root, as tar does).
    Extractor(Entries& r, int root, bool overwrite, mode_t mask)
        : r_(r), root_(root), overwrite_(overwrite), mask_(mask) {}

    // False when the entry was not extracted (the reason is in why).
    bool entry(const EntryHeader& h, std::string& why) {
        std::vector<std::string> parts;
        if (!split_safe_path(h.path, parts, why)) return refuse(why);
        // A parent from open_parent belongs to this call and is closed below; one from parent_of
        // stays in open_ for the next entry, or is root_ itself, and must not be closed here.
        const bool deep = parts.size() > kOpenFolders;
        const int parent = deep ? open_parent(root_, parts, true, why) : parent_of(parts, why);
        if (parent < 0) return refuse(why);
        bool ok;
        if (h.type == kTypeDir) {
            // A folder has no data to read, so repairs to its header are said here; place() says
            // those of files and links after read_data.
            say_repaired(h.path, r_.header_repaired());
            ok = make_dir(parent, parts, h, why);
        } else {
            ok = make_file_or_link(parent, parts.back(), h, why);
        }
        if (deep) close(parent);
        return ok;
    }

    ~Extractor() {
        for (int fd : open_) close(fd);
    }

    void fix_dirs() {
        // Last to first, so with entries in depth-first order a folder is done before its parent,
        // whose final mode might bar the way down to it. A folder that can no longer be opened is
        // skipped.
        for (size_t i = dirs_.size(); i-- > 0;) {
            std::string why;
            int parent = open_parent(root_, dirs_[i].parts, false, why);
            if (parent < 0) continue;
            int fd = openat(parent, dirs_[i].parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                // The mask 0777 drops the setuid, setgid and sticky bits.
                fchmod(fd, mode_t(dirs_[i].mode & 0777));
                futimens(fd, dirs_[i].times);
                close(fd);
            }
            close(parent);
        }
    }

private:
    // The folders down to the last entry's stay open: entries come folder by
    // folder, depth first, and walking down from the top for each costs two
    // system calls a level. Nothing here replaces a folder once walked (a
    // directory is in the way of any other entry), so each handle stays the
    // folder of its path. Deeper paths than kOpenFolders are walked each time,
    // so no archive runs the process out of descriptors.
    static constexpr size_t kOpenFolders = 16;
    // Gives the folder that holds the last part. With a/b/c open and a/d/f wanted, only a is
    // shared: c and b are closed and d is opened below a.
    int parent_of(const std::vector<std::string>& parts, std::string& why) {
        const size_t want = parts.size() - 1;
        size_t same = 0;
        while (same < want && same < open_names_.size() && open_names_[same] == parts[same]) same++;
        while (open_names_.size() > same) {
            close(open_.back());
            open_.pop_back();
            open_names_.pop_back();
        }
        while (open_names_.size() < want) {
            const int fd = open_child_dir(open_.empty() ? root_ : open_.back(), parts[open_names_.size()], true, why);
            // The folders opened so far stay listed with their names, so the next call can go on
            // from them.
            if (fd < 0) return -1;
            open_.push_back(fd);
            open_names_.push_back(parts[open_names_.size()]);
        }
        return open_.empty() ? root_ : open_.back();
    }

    bool refuse(std::string& why) {
        why = "refused: " + why;
        return false;
    }

    bool make_dir(int parent, const std::vector<std::string>& parts, const EntryHeader& h, std::string& why) {
        const char* name = parts.back().c_str();
        // Mode 0700 lets this process fill the folder whatever mode the archive gives; fix_dirs
        // sets the real one.
        const bool made = mkdirat(parent, name, 0700) == 0;
        if (!made) {
            struct stat st;
            if (errno != EEXIST || fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                why = strerror(errno);
                return false;
            }
            // A link is refused even when it leads to a folder, as entries below it could land
            // outside the destination. The assignment yields why itself, which refuse then
            // prefixes.
            if (S_ISLNK(st.st_mode)) return refuse(why = "a symbolic link is in the way");
            if (!S_ISDIR(st.st_mode)) {
                why = "a file is in the way";
                return false;
            }
        }
        // Without -y a folder that was there keeps its own mode and times.
        if (!made && !overwrite_) return true;
        // The umask is applied by hand since fchmod ignores it: 0777 under mask 022 becomes 0755.
        DirFix fix{parts, h.mode & ~uint32_t(mask_), {}};
        set_times(h, fix.times);
        dirs_.push_back(fix);
        return true;
    }

    bool in_the_way(int parent, const std::string& name, std::string& why) {
        struct stat st;
        // A failed look counts as a free name; if something else is wrong, place() meets the error
        // itself. A directory is never replaced, even with overwrite_ set.
        if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode))
            why = "a directory is in the way";
        else if (!overwrite_)
            why = "exists (use -y to replace it)";
        else
            return false;
        return true;
    }

    bool make_file_or_link(int parent, const std::string& name, const EntryHeader& h, std::string& why) {
        if (in_the_way(parent, name, why)) return false;
        std::string tmp = temp_name();
        // Registered before place() creates the name, and forgotten only after place() has moved
        // or removed it.
        track_temp(parent, tmp);
        bool placed = place(parent, tmp, name, h, why);
        forget_temp();
        return placed;
    }

    bool place(int parent, const std::string& tmp, const std::string& name, const EntryHeader& h, std::string& why) {
        struct timespec ts[2];
        set_times(h, ts);
        uint64_t repaired = 0;
        bool ok;
        if (h.type == kTypeLink) {
            std::string target;
            Sink keep = [&](const uint8_t* p, size_t n, std::string& e) {
                target.append(reinterpret_cast<const char*>(p), n);
                // A NUL would cut the target short in symlinkat, and the length test stops an
                // oversized target from piling up in memory.
                if (target.size() < PATH_MAX && target.find('\0') == std::string::npos) return true;
                e = "link target is not a path";
                return false;
            };
            ok = r_.read_data(h, keep, repaired, why);
            say_repaired(h.path, repaired);
            if (!ok) return false;
            if (target.empty() || symlinkat(target.c_str(), parent, tmp.c_str()) != 0) {
                why = target.empty() ? "empty link target" : strerror(errno);
                return false;
            }
            // Sets the times of the link itself, not of what it points at.
            utimensat(parent, tmp.c_str(), ts, AT_SYMLINK_NOFOLLOW);
        } else {
            // O_EXCL makes sure the file is new, and 0600 keeps it private until its data is
            // complete.
            int fd = openat(parent, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                why = strerror(errno);
                return false;
            }
            Sink put = [fd](const uint8_t* p, size_t n, std::string& e) {
                // write may take fewer bytes than offered, so the rest is offered again. A return
                // of 0 sets no errno and is reported as EIO.
                while (n) {
                    ssize_t w = write(fd, p, n);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        e = std::string("write failed: ") + strerror(w < 0 ? errno : EIO);
                        return false;
                    }
                    p += w;
                    n -= size_t(w);
                }
                return true;
            };
            ok = r_.read_data(h, put, repaired, why);
            say_repaired(h.path, repaired);
            if (ok) {
                // Mode and times come after the data, since each write would set a new
                // modification time.
                fchmod(fd, mode_t(h.mode & 0777));
                futimens(fd, ts);
            }
            // close can be the first to report a failed write. An earlier reason in why is kept.
            if (close(fd) != 0 && ok) {
                why = std::string("write failed: ") + strerror(errno);
                ok = false;
            }
            if (!ok) {
                unlinkat(parent, tmp.c_str(), 0);
                return false;
            }
        }
        if (move_into_place(parent, tmp.c_str(), parent, name.c_str(), overwrite_) != 0) {
            // Without overwrite_, something may have taken the name since in_the_way looked.
            why = errno == EEXIST ? "appeared meanwhile (use -y to replace it)" : strerror(errno);
            unlinkat(parent, tmp.c_str(), 0);
            return false;
        }
        return true;
    }

    Entries& r_;
    int root_;
    bool overwrite_;
    mode_t mask_;
    std::vector<DirFix> dirs_;
    std::vector<int> open_;  // open_[i]: the folder of the first i + 1 of open_names_
    std::vector<std::string> open_names_;
};

}  // namespace

int cmd_extract(const std::string& archive, const std::string& destdir, bool overwrite, bool take_scanned,
                unsigned threads) {
    Reader reader;
    reader.decode_on(decode_threads(threads));
    if (!open_archive(reader, archive)) return 1;
    Entries r(reader);
    if (mkdir(destdir.c_str(), 0777) != 0 && errno != EEXIST) {
        say("cannot create " + destdir, strerror(errno));
        return 1;
    }
    int root = open(destdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        say(destdir, strerror(errno));
        return 1;
    }
    // The umask can be read only by setting it, so it is 0 for a moment and then put back.
    const mode_t mask = umask(0);
    umask(mask);
    Extractor x(r, root, overwrite, geteuid() == 0 ? 0 : mask);
    int sound_headers = 0, failed = 0, damaged = 0;
    bool read = each_entry(r, archive, damaged, [&](const EntryHeader& h, std::string& err) {
        sound_headers++;
        // This text stands when a scanned entry is passed over without calling entry(), which
        // otherwise gives its own reason.
        std::string why = "not extracted (use -s to extract what scanning found)";
        if ((!h.scanned || take_scanned) && x.entry(h, why)) return true;
        failed++;
        say(h.path, why);
        // Moves past the failed entry's data so that the next header can be read; only a failure
        // here ends the pass.
        return r.skip_data(h, err);
    });
    // Runs even when the pass broke off, so that folders do not keep mode 0700, and before root is
    // closed, since it walks down from there.
    x.fix_dirs();
    close(root);
    if (!read) return 1;
    if (const int bad = failed + damaged) {
        // Damaged entries never reached the visitor, so they are added to the total: 10 sound
        // headers with 2 failures and 1 damaged give 3 of 11.
        fprintf(stderr, "kvarn: %s: %d of %d entries not extracted\n", archive.c_str(), bad, sound_headers + damaged);
        return 1;
    }
    return 0;
}

}  // namespace kvarn
