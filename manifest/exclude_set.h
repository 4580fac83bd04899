#pragma once
// The walk's exclude patterns made ready once, so that names that match none of
// them (nearly all) cost a few compares: each pattern's last part is known by
// the bytes a name must begin and end with, its length, and whether it is a
// plain name or "*" and a plain end. Only a pattern a name passes all that for
// is matched in full, by exclude_matches, which stays the reference.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/exclude_pattern.h"

class ExcludeSet {
public:
    ExcludeSet() = default;
    explicit ExcludeSet(std::vector<ExcludePattern> patterns);

    bool empty() const { return patterns_.empty(); }
    // Whether any pattern matches; rel is the path below the top, name its last part.
    bool matches(std::string_view rel, std::string_view name, bool is_folder) const;
    // The same by trying every pattern in full: what the tests hold matches to.
    bool matches_reference(std::string_view rel, std::string_view name, bool is_folder) const;

private:
    enum class NameTest : uint8_t { exact, suffix, glob };
    struct Ready {
        NameTest test = NameTest::glob;
        bool whole_name = false;  // the name alone decides: no "/" in the pattern
        bool any_length = false;  // a "*" in the last part
        uint32_t length = 0;      // characters of the last part other than "*": the least a name has
        std::string literal;      // exact: the name; suffix: its end
        std::string last;         // the last part, for glob
        bool first[256] = {};     // bytes a matching name may begin with
    };

    std::vector<ExcludePattern> patterns_;
    std::vector<Ready> ready_;
    // By the last byte of a name: the patterns (indexes) that may match it, for
    // files and for folders (patterns ending in "/" are in the second only).
    std::vector<uint32_t> files_by_last_[256];
    std::vector<uint32_t> folders_by_last_[256];
};
