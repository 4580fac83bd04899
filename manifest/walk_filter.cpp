/*
 * Turns the exclude texts of a WalkRules into the patterns a WalkFilter matches names against, and
 * words the messages for links and other file systems.
 */
#include "manifest/walk_filter.h"

namespace {

std::vector<ExcludePattern> parsed(const std::vector<std::string>& texts) {
    std::vector<ExcludePattern> out;
    for (const std::string& text : texts) {
        ExcludePattern p;
        // A text the parser refuses adds no pattern; the others keep their given order.
        if (parse_exclude_pattern(text, &p)) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

WalkFilter::WalkFilter(const WalkRules& rules, WalkExclusion self)
    : rules_(rules), self_(std::move(self)), excludes_(parsed(rules.excludes)) {}

std::string link_left_out_message(const std::string& full_path) {
    return "treeseal: " + full_path + ": a link, not followed";
}

std::string other_fs_left_out_message(const std::string& full_path) {
    return "treeseal: " + full_path + ": on another file system, left out";
}
