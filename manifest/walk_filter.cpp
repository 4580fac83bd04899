#include "manifest/walk_filter.h"

WalkFilter::WalkFilter(const WalkRules& rules, WalkExclusion self) : rules_(rules), self_(std::move(self)) {
    for (const std::string& text : rules.excludes) {
        ExcludePattern p;
        if (parse_exclude_pattern(text, &p)) patterns_.push_back(std::move(p));
    }
}

std::string link_left_out_message(const std::string& full_path) {
    return "treeseal: " + full_path + ": a link, not followed";
}

std::string other_fs_left_out_message(const std::string& full_path) {
    return "treeseal: " + full_path + ": on another file system, left out";
}
