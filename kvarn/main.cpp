// kvarn: the archiver that `treeseal --kvarn` drives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvarn/commands.h"
#include "kvarn/temp_files.h"

namespace {

const char kUsage[] =
    "usage: kvarn -c [-0..-9] [-e 0-7] [-F 5|6] [-y] [-j threads] SRC ARCHIVE   create\n"
    "       kvarn -l ARCHIVE                                          list\n"
    "       kvarn -t [-j threads] ARCHIVE                             test\n"
    "       kvarn -r ARCHIVE                                          repair in place\n"
    "       kvarn -d [-y] [-s] [-j threads] ARCHIVE DESTDIR           extract\n"
    "       kvarn --help | --version\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// An empty string fails on its first character, before s[1] is looked at; "12" fails because a
// second character follows.
bool one_digit(const char* s, char hi) { return s[0] >= '0' && s[0] <= hi && s[1] == 0; }

}  // namespace

// The first argument picks the mode, the mode fixes how many operands end the line, and what lies
// between is parsed as options. An option that does not belong to the mode falls through to the
// error branch. Exit status 2 means bad usage; otherwise the command's own result is returned.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string mode = argv[1];
    if (mode == "--help" || mode == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    if (mode == "--version") {
        printf("kvarn %s\n", TS_VERSION);
        return 0;
    }
    // Operands are always the last arguments, so a path may begin with "-".
    int operands = mode == "-c" || mode == "-d" ? 2 : mode == "-l" || mode == "-t" || mode == "-r" ? 1 : 0;
    // From here on argv[opt_end] exists and opt_end is at least 2. For "kvarn -d -y A DIR" argc is
    // 5, so opt_end is 3 and only "-y" is parsed as an option.
    if (!operands || argc < 2 + operands) return usage();
    int opt_end = argc - operands;
    kvarn::CreateOptions opt;
    bool overwrite = false, take_scanned = false;
    for (int i = 2; i < opt_end; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "-y") && (mode == "-c" || mode == "-d")) {
            overwrite = true;
        } else if (!strcmp(a, "-s") && mode == "-d") {
            take_scanned = true;
        } else if (mode == "-c" && a[0] == '-' && one_digit(a + 1, '9')) {
            opt.level = a[1] - '0';
        } else if (mode == "-c" && !strcmp(a, "-e") && i + 1 < opt_end && one_digit(argv[i + 1], '7')) {
            // The value must lie before opt_end, or an operand would be eaten: in "kvarn -c -e 5
            // OUT" the 5 is SRC, so "-e" is refused as a bad option.
            opt.ecc = argv[++i][0] - '0';
        } else if (mode == "-c" && !strcmp(a, "-F") && i + 1 < opt_end && one_digit(argv[i + 1], '6') &&
                   argv[i + 1][0] >= '5') {
            opt.version = argv[++i][0] - '0';
        } else if ((mode == "-c" || mode == "-t" || mode == "-d") && !strcmp(a, "-j") && i + 1 < opt_end &&
                   atoi(argv[i + 1]) > 0) {
            // Zero or a word without a leading number is refused above, so threads changes from
            // its default only to a positive count.
            opt.threads = unsigned(atoi(argv[++i]));
        } else {
            fprintf(stderr, "kvarn: bad option %s\n", a);
            return usage();
        }
    }
    opt.overwrite = overwrite;
    const char* a = argv[opt_end];
    // Set up before the command starts, and only for the modes that write; listing and testing go
    // without.
    if (mode == "-c" || mode == "-d" || mode == "-r") kvarn::remove_temp_on_signal();
    if (mode == "-c") return kvarn::cmd_create(a, argv[opt_end + 1], opt);
    if (mode == "-d") return kvarn::cmd_extract(a, argv[opt_end + 1], overwrite, take_scanned, opt.threads);
    if (mode == "-l") return kvarn::cmd_list(a);
    if (mode == "-r") return kvarn::cmd_repair(a);
    // Only "-t" can be left here, since an unknown mode has no operands and was turned away above.
    return kvarn::cmd_test(a, opt.threads);
}
