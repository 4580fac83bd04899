/*
 * Runs the archive subcommands. main_dispatch matches the word together with its number of
 * arguments, so the handlers can read argv without checking it again. The handlers here look for
 * the archiver first, then pass it a fixed set of options, and a non-zero status from either step
 * becomes the exit status. create also checks the file it got before reporting success.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/kvarnwrap.h"
#include "archive/platform.h"

namespace kvarnwrap {

namespace {

int usage() {
    fputs("usage: --kvarn create <src> <archive.kvarn> [level 0-9] [ecc 0-7]\n"
          "       --kvarn list <archive.kvarn>\n"
          "       --kvarn extract <archive.kvarn> <destdir>\n"
          "       --kvarn test <archive.kvarn>\n"
          "       --kvarn ratio <archive.kvarn>\n"
          "       --kvarn convert <in> <out>   (.tar/.tar.gz/.tgz/.zip/.gz <-> .kvarn)\n"
          "       --kvarn repair <archive.kvarn>\n",
          stderr);
    return 2;
}

// One character exactly, so "", "10" and "-1" all fail. That keeps "-" + level a single option
// such as "-6".
bool digit_in(const std::string& s, char hi) { return s.size() == 1 && s[0] >= '0' && s[0] <= hi; }

int cmd_create(int argc, char** argv) {
    // Both exist because main_dispatch lets create through only with two to four arguments; level
    // and ecc are optional, in that order.
    std::string src = argv[2], archive = argv[3];
    std::string level = argc > 4 ? argv[4] : "6";
    std::string ecc = argc > 5 ? argv[5] : "4";
    if (!digit_in(level, '9') || !digit_in(ecc, '7')) {
        fputs("kvarn-wrap: level must be 0-9, ecc 0-7\n", stderr);
        return 2;
    }
    if (!sys::exists(src)) {
        fprintf(stderr, "kvarn-wrap: create source %s does not exist\n", src.c_str());
        return 2;
    }
    std::string bin;
    if (int rc = need_kvarn(bin)) return rc;
    if (int rc = run_argv({bin, "-c", "-" + level, "-e", ecc, "-y", src, archive})) return rc;
    unsigned char magic[5];
    FILE* f = sys::open_read(archive);
    // A file that cannot be opened counts as zero bytes read and gets the same message as a short
    // one. The length is tested before the bytes, so unread parts of magic are never looked at.
    size_t got = f ? fread(magic, 1, sizeof magic, f) : 0;
    if (f) fclose(f);
    // 6 from this kvarn; 5 from one before run entries.
    if (got != 5 || memcmp(magic, "KVAR", 4) != 0 || (magic[4] != 5 && magic[4] != 6)) {
        fprintf(stderr, "kvarn-wrap: %s lacks KVAR v5 or v6 magic after create\n", archive.c_str());
        return 3;
    }
    printf("created %s (%lld bytes) from %s (level %s, ecc %s)\n", archive.c_str(),
           (long long)sys::file_size(archive), src.c_str(), level.c_str(), ecc.c_str());
    // The report's status becomes the status of create, so it can be non-zero although the archive
    // has been written.
    return cmd_ratio(archive);
}

int cmd_list(const std::string& archive) {
    std::string bin;
    if (int rc = need_kvarn(bin)) return rc;
    return run_argv({bin, "-l", archive});
}

int cmd_test(const std::string& archive) {
    std::string bin;
    if (int rc = need_kvarn(bin)) return rc;
    int rc = run_argv({bin, "-t", archive});
    if (rc == 0) printf("test OK: %s\n", archive.c_str());
    return rc;
}

// The archive rewritten in place with what its parity repairs; kvarn says what it did.
int cmd_repair(const std::string& archive) {
    std::string bin;
    if (int rc = need_kvarn(bin)) return rc;
    return run_argv({bin, "-r", archive});
}

int cmd_extract(const std::string& archive, const std::string& dest) {
    std::string bin;
    if (int rc = need_kvarn(bin)) return rc;
    // Errors are ignored here, so an existing folder is fine. Only the last part of the path is
    // made, not missing parents.
    sys::make_dir(dest);
    int rc = run_argv({bin, "-d", "-y", archive, dest});
    if (rc == 0) printf("extracted %s -> %s\n", archive.c_str(), dest.c_str());
    return rc;
}

}  // namespace

int main_dispatch(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string sub = argv[1];
    // Leaves out "--kvarn" and the subcommand: "--kvarn create a b.kvarn 9" has argc 5 and args 3.
    // A known word with the wrong count falls through to the usage text, as an unknown word does.
    int args = argc - 2;
    if (sub == "ratio" && args == 1) return cmd_ratio(argv[2]);
    if (sub == "convert" && args == 2) return cmd_convert(argv[2], argv[3]);
    if (sub == "create" && args >= 2 && args <= 4) return cmd_create(argc, argv);
    if (sub == "list" && args == 1) return cmd_list(argv[2]);
    if (sub == "test" && args == 1) return cmd_test(argv[2]);
    if (sub == "extract" && args == 2) return cmd_extract(argv[2], argv[3]);
    if (sub == "repair" && args == 1) return cmd_repair(argv[2]);
    return usage();
}

}  // namespace kvarnwrap
