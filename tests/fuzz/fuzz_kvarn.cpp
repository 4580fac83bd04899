// An archive through kvarn -l, -t and -d (with or without -s), then -r. The listing may
// hold no control byte but its newlines. The extraction goes three folders
// deep into the scratch folder; afterwards each level above it must hold only
// the one entry it had, so nothing was written outside.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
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

// kvarn -l with its standard output caught in a file: a name must not put a
// control byte into the listing (a forged line, an escape reaching the terminal).
int list_checked(const std::string& archive) {
    const std::string caught = fuzz::scratch() + "/listing.txt";
    fflush(stdout);
    const int saved = dup(1), fd = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || fd < 0 || dup2(fd, 1) < 0) fuzz::finding("cannot catch the listing");
    close(fd);
    const int rc = kvarn::cmd_list(archive);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::ifstream in(caught, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(caught.c_str());
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f) fuzz::finding("a control byte in the listing");
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string top = fuzz::scratch(), level1 = top + "/a", level2 = level1 + "/b", dest = level2 + "/dest";
    const std::string archive = top + "/in.kvarn";
    fuzz::write_file(archive, data, size);
    fs::create_directories(level2);
    // Half the inputs also take what a scan finds past damage (the last byte decides, so a rerun is the same).
    const bool take_scanned = size > 0 && (data[size - 1] & 1);
    for (int rc : {list_checked(archive), kvarn::cmd_test(archive),
                   kvarn::cmd_extract(archive, dest, true, take_scanned)})
        if (rc != 0 && rc != 1) fuzz::finding("kvarn status " + std::to_string(rc));
    expect_only(top, {"a", "in.kvarn"});
    expect_only(level1, {"b"});
    std::set<std::string> in2 = names_in(level2);
    if (!(in2.empty() || in2 == std::set<std::string>{"dest"})) expect_only(level2, {"dest"});
    clear(level1);
    // Repair in place: what it calls whole must test whole, and it leaves no temporary beside the archive.
    const int repaired = kvarn::cmd_repair(archive);
    if (repaired != 0 && repaired != 1) fuzz::finding("kvarn -r status " + std::to_string(repaired));
    if (repaired == 0 && kvarn::cmd_test(archive) != 0) fuzz::finding("kvarn -r said whole, -t disagrees");
    expect_only(top, {"in.kvarn"});
    return 0;
}
