#pragma once
// What a walk of the tree leaves out, one rule set for create, verify's scan and
// update: the manifest itself, the user's exclude patterns, other file systems
// (-x) and links (-P).
#include <string>
#include <string_view>
#include <vector>

#include "manifest/exclude_set.h"
#include "manifest/platform.h"

// The manifest and its new file by identity, the manifest's name and unfinished
// new files of earlier runs in its directory.
struct WalkExclusion {
    std::vector<FileId> files;
    FileId dir;                   // the manifest's directory
    std::string name;             // the manifest's name there
    std::string leftover_prefix;  // names of new files a killed run may have left
};

// What the user asks of a walk.
struct WalkRules {
    std::vector<std::string> excludes;  // patterns, in the order given
    bool one_file_system = false;       // -x: stay on the top folder's file system
    bool no_follow = false;             // -P: links are left out
    bool verbose = false;               // name what -x and -P leave out
};

class WalkFilter {
public:
    WalkFilter() = default;
    WalkFilter(const WalkRules& rules, WalkExclusion self);

    // The top folder's identity, for -x.
    void set_top(const FileId& top) { top_ = top; }

    // Left out by name alone: the manifest (or a leftover of it) in its folder, or
    // a pattern. rel is the path below the top, name its last part.
    bool leaves_out(const FileId& dir, std::string_view name, std::string_view rel, bool is_folder) const {
        if (dir == self_.dir && is_self_name(name)) return true;
        return !excludes_.empty() && excludes_.matches(rel, name, is_folder);
    }
    // Only the manifest's own names, for a name whose kind is not known yet.
    bool leaves_out_self_name(const FileId& dir, std::string_view name) const {
        return dir == self_.dir && is_self_name(name);
    }
    bool is_self(const FileId& file) const {
        for (const FileId& f : self_.files)
            if (f == file) return true;
        return false;
    }
    // -x: a file or folder on another file system than the top.
    bool off_the_tree(const FileId& id) const {
        return rules_.one_file_system && id.valid && top_.valid && id.volume != top_.volume;
    }
    bool follows_links() const { return !rules_.no_follow; }
    bool one_file_system() const { return rules_.one_file_system && top_.valid; }
    uint64_t top_volume() const { return top_.volume; }
    bool verbose() const { return rules_.verbose; }
    const std::vector<FileId>* self_ids() const { return &self_.files; }
    const WalkRules& rules() const { return rules_; }

private:
    bool is_self_name(std::string_view name) const {
        if (name == self_.name) return true;
        const std::string& pre = self_.leftover_prefix;
        return !pre.empty() && name.size() == pre.size() + 6 && name.compare(0, pre.size(), pre) == 0;
    }

    WalkRules rules_;
    WalkExclusion self_;
    ExcludeSet excludes_;
    FileId top_;
};

// Messages of what -x and -P leave out, for --verbose.
std::string link_left_out_message(const std::string& full_path);
std::string other_fs_left_out_message(const std::string& full_path);
