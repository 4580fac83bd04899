// An archive through kvarn -l, -t and -d (with or without -s). The extraction
// goes three folders deep into the scratch folder; afterwards each level above
// it must hold only the one entry it had, so nothing was written outside.
#include <set>
#include <string>

#include "fuzz_support.h"
#include "kvarn/commands.h"

namespace {

namespace fs = fuzz::fs;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

void expect_only(const std::string& dir, const std::set<std::string>& want) {
    if (names_in(dir) != want) {
        std::string got;
        for (const auto& n : names_in(dir)) got += " " + n;
        fuzz::finding(dir + " holds" + got);
    }
}

// Extracted folders may lack write or search permission; removal needs both.
void clear(const std::string& dir) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(dir, ec))) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory() && !it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string top = fuzz::scratch(), level1 = top + "/a", level2 = level1 + "/b", dest = level2 + "/dest";
    const std::string archive = top + "/in.kvarn";
    fuzz::write_file(archive, data, size);
    fs::create_directories(level2);
    // Half the inputs also take what a scan finds past damage (the last byte decides, so a rerun is the same).
    const bool take_scanned = size > 0 && (data[size - 1] & 1);
    for (int rc : {kvarn::cmd_list(archive), kvarn::cmd_test(archive),
                   kvarn::cmd_extract(archive, dest, true, take_scanned)})
        if (rc != 0 && rc != 1) fuzz::finding("kvarn status " + std::to_string(rc));
    expect_only(top, {"a", "in.kvarn"});
    expect_only(level1, {"b"});
    std::set<std::string> in2 = names_in(level2);
    if (!(in2.empty() || in2 == std::set<std::string>{"dest"})) expect_only(level2, {"dest"});
    clear(level1);
    return 0;
}
