/*
 * Files each exclude pattern under the last bytes a matching name can have, so a name is tried
 * only against the patterns in its own bucket. The constructor works all this out from the
 * pattern's last part; matches() then runs the cheap tests first and calls exclude_matches for
 * anchored patterns that pass. A test may let through a name that exclude_matches will refuse, but
 * must not refuse one it would accept, or the result would differ from matches_reference.
 */
#include "manifest/exclude_set.h"

namespace {

bool has_special(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

}  // namespace

ExcludeSet::ExcludeSet(std::vector<ExcludePattern> patterns) : patterns_(std::move(patterns)) {
    ready_.resize(patterns_.size());
    for (size_t i = 0; i < patterns_.size(); i++) {
        const ExcludePattern& p = patterns_[i];
        Ready& r = ready_[i];
        // Every pattern needs at least one part, since parts.back() is read below;
        // parse_exclude_pattern ensures that when it returns true.
        r.whole_name = !p.anchored;
        // A last "**" of an anchored pattern says nothing of the name.
        const std::string& last = p.parts.back();
        const bool name_free = p.anchored && last == "**";
        bool last_bytes[256] = {};
        if (name_free) {
            r.any_length = true;
            for (int c = 0; c < 256; c++) r.first[c] = last_bytes[c] = true;
        } else {
            r.last = last;
            bool at_start = true, star_last = false;
            // For "*.o[bj]" the star allows any length and any first byte, then ".", "o" and the
            // class make length 3, leaving last_bytes with b and j. The pattern lands in those two
            // buckets. glob_char_set moves k itself.
            for (size_t k = 0; k < last.size();) {
                if (last[k] == '*') {
                    r.any_length = true;
                    if (at_start)
                        for (bool& b : r.first) b = true;
                    star_last = true;
                    at_start = false;
                    k++;
                    continue;
                }
                bool bytes[256];
                glob_char_set(last, &k, bytes);
                if (at_start)
                    for (int c = 0; c < 256; c++) r.first[c] = bytes[c];
                for (int c = 0; c < 256; c++) last_bytes[c] = bytes[c];
                star_last = false;
                at_start = false;
                r.length++;
            }
            // A closing "*" can take up any byte, so the pattern goes into all 256 buckets.
            if (star_last)
                for (bool& b : last_bytes) b = true;
            if (!has_special(last)) {
                r.test = NameTest::exact;
                r.literal = last;
            } else if (last.size() > 1 && last[0] == '*' && !has_special(std::string_view(last).substr(1))) {
                r.test = NameTest::suffix;
                r.literal = last.substr(1);
            }
        }
        for (int c = 0; c < 256; c++) {
            if (!last_bytes[c]) continue;
            folders_by_last_[c].push_back(uint32_t(i));
            if (!p.folders_only) files_by_last_[c].push_back(uint32_t(i));
        }
    }
}

bool ExcludeSet::matches(std::string_view rel, std::string_view name, bool is_folder) const {
    // An empty name has no last byte to choose a bucket by.
    if (name.empty()) return matches_reference(rel, name, is_folder);
    const unsigned char end = static_cast<unsigned char>(name.back());
    const std::vector<uint32_t>& maybe = is_folder ? folders_by_last_[end] : files_by_last_[end];
    for (uint32_t i : maybe) {
        const Ready& r = ready_[i];
        if (name.size() < r.length || (!r.any_length && name.size() != r.length)) continue;
        if (!r.first[static_cast<unsigned char>(name[0])]) continue;
        switch (r.test) {
        case NameTest::exact:
            // The continue goes on to the next pattern of the for loop; break leaves only the
            // switch.
            if (name != r.literal) continue;
            break;
        case NameTest::suffix:
            // The subtraction cannot wrap: for a suffix pattern length equals literal.size(), and
            // shorter names were refused above.
            if (name.compare(name.size() - r.literal.size(), r.literal.size(), r.literal) != 0) continue;
            break;
        case NameTest::glob:
            // last is empty only for an anchored pattern ending in "**", where the path alone
            // decides.
            if (!r.last.empty() && !glob_name_matches(r.last, name)) continue;
            break;
        }
        // For a pattern without "/" the name test was already the full match, and the bucket
        // settled files against folders.
        if (r.whole_name || exclude_matches(patterns_[i], rel, name, is_folder)) return true;
    }
    return false;
}

bool ExcludeSet::matches_reference(std::string_view rel, std::string_view name, bool is_folder) const {
    for (const ExcludePattern& p : patterns_)
        if (exclude_matches(p, rel, name, is_folder)) return true;
    return false;
}
