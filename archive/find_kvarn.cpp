/*
 * Finds the archiver: KVARN_BIN first, then the folder of the running program, then PATH, and the
 * first executable file wins. The paths it returns contain a slash, so starting one does not
 * search PATH again. need_kvarn is the form for commands, which prints why nothing was found.
 */
#include <cstdio>
#include <cstdlib>

#include "archive/kvarnwrap.h"
#include "archive/platform.h"

#ifndef TS_KVARN_SOURCE_URL
// A build may define its own text, but it must be a string literal, because the message below
// joins it to its neighbours at compile time.
#define TS_KVARN_SOURCE_URL "the kvarn/ folder of the treeseal source tree"
#endif
#ifndef TS_KVARN_RELEASE_URL
#define TS_KVARN_RELEASE_URL "built and installed with treeseal (target kvarn)"
#endif

namespace kvarnwrap {

// The working directory is not searched: an archive's own folder could hold
// a program named kvarn. The candidates sit beside the running executable.
std::string find_kvarn() {
    const char* env = getenv("KVARN_BIN");
    // A KVARN_BIN that is empty or not an executable file is passed over without a message, and
    // the search goes on.
    if (env && *env && sys::is_executable_file(env)) {
        // A bare name was checked here; run that file, not one found on PATH.
        const std::string bin = env;
        return bin.find('/') == std::string::npos ? "./" + bin : bin;
    }
    std::string dir = sys::exe_dir();
    if (!dir.empty()) {
        // exe_dir gives "/" for a program in the root folder, which already ends in a slash.
        if (dir.back() != '/') dir += '/';
        for (const char* name : {"kvarn-bin", "kvarn"})
            if (sys::is_executable_file(dir + name)) return dir + name;
    }
    const char* path = getenv("PATH");
    if (!path) return "";
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t colon = p.find(':', start);
        std::string elem = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // "/a::/b" splits into "/a", "" and "/b". The empty element traditionally means the
        // working directory, so it is skipped.
        if (!elem.empty() && sys::is_executable_file(elem + "/kvarn")) return elem + "/kvarn";
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "";
}

int need_kvarn(std::string& bin) {
    // bin is overwritten even on failure and is then empty.
    bin = find_kvarn();
    if (!bin.empty()) return 0;
    if (!sys::runs_archiver()) {
        fputs("kvarn-wrap: no kvarn here: the archive commands need the Linux build of treeseal\n"
              "  for now (kvarn is not part of the Windows build yet; --kvarn ratio reads an\n"
              "  archive without it).\n",
              stderr);
        return 2;
    }
    fputs("kvarn-wrap: no kvarn binary found (set KVARN_BIN, put kvarn-bin\n"
          "  beside the app, or install kvarn on PATH).\n"
          "  Source: " TS_KVARN_SOURCE_URL "\n"
          "  Release: " TS_KVARN_RELEASE_URL "\n"
          "  Runtime needs liblz.so.1 (Debian/Ubuntu: liblz1 package).\n",
          stderr);
    return 2;
}

}  // namespace kvarnwrap
