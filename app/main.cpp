/*
 * Turns the command line into one run mode and the process exit status. Arguments are first
 * rebuilt as UTF-8, then the common options are parsed into g_opts, and the words left over in
 * app_args, together with DISPLAY, let start_mode choose the archiver, the scripted front end, a
 * console command, the window or usage. Scripted and console runs produce a Result, which
 * print_and_status prints and turns into the status; the archiver and the window return their own.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/app_platform.h"
#include "app/console_runner.h"
#include "app/gui.h"
#include "app/start_mode.h"
#include "archive/kvarnwrap.h"
#include "framework/options.h"
#include "framework/themes.h"
#include "manifest/manifest.h"

const PvTheme* g_theme = nullptr;

namespace {

// The first screen of --help: how to seal a tree and check it, then the other modes.
const char kAppUsage[] =
    "  treeseal create <dir> [-o manifest]   seal: write <dir>/MANIFEST.sha256 (or the -o path)\n"
    "  treeseal verify <dir> [-m manifest]   check: re-hash, report CHANGED, MISSING, EXTRA\n"
    "  treeseal update <dir> [-m manifest]   hash new and changed files, drop gone ones\n"
    "    --digest blake3 (create, verify)    BLAKE3 instead of SHA-256: <dir>/MANIFEST.b3\n"
    "    --plain (create)                    no comment lines: sha256sum -c or b3sum -c reads it\n"
    "  treeseal --selftest                   built-in test on a scratch tree\n"
    "  treeseal --logic mock|selftest|run [words]   scripted front end, words verbatim\n"
    "  treeseal --kvarn create|list|extract|test|ratio|convert ...   the archiver wrapper\n"
    "  treeseal                              the window, when DISPLAY is set\n"
    "The options of create and verify go before or after <dir>; -- ends them.\n"
    "create, verify, update: --exclude PATTERN, --exclude-from FILE, -x (--one-file-system),\n"
    "-P (--no-follow); create: --stamps; verify: --only PATH, --ignore-missing.\n"
    "Exit status: 0 success (EXTRA files alone included), 1 changed, missing,\n"
    "unreadable or failed, 2 wrong usage; --kvarn: 0, 2 or 3.\n"
    "app options: --kvarn --logic --selftest (common options come first; --logic ... is verbatim)";

std::vector<std::string> words(char** first, char** last) { return std::vector<std::string>(first, last); }

// Any allocation that fails, on any thread: one line and status 1, never an
// abort; an unfinished new manifest is removed, the old one stays.
[[noreturn]] void out_of_memory() {
    // Cleanup comes first and by hand, since _Exit runs no destructors or atexit handlers. The
    // handler must not return either: operator new would retry and call it again.
    manifest_remove_unfinished();
    fputs("treeseal: out of memory\n", stderr);
    fflush(stderr);
    std::_Exit(1);
}

// A report that never reached standard output must not end as a success.
int print_and_status(const Result& r) {
    print_result(r);
    // The stream's error flag is read only after printing. A failed write turns 0 into 1, while a
    // status such as 2 stays 2.
    if (!ferror(stdout)) return r.rc;
    fputs("treeseal: error: cannot write standard output\n", stderr);
    return r.rc == 0 ? 1 : r.rc;
}

// rest[0] is the program name and rest[2] the scripted command, so n must be at least 3 before it
// is read; a missing or unknown command gives 2.
int run_logic(int n, char** rest) {
    if (n >= 3 && strcmp(rest[2], "mock") == 0) return print_and_status(example_result());
    Result r;
    if (n >= 3 && strcmp(rest[2], "selftest") == 0) {
        r = logic_run({"--selftest"});
    } else if (n >= 3 && strcmp(rest[2], "run") == 0) {
        // With treeseal, --logic, run, verify, d in rest, n is 5 and the range yields verify and
        // d; with n at 3 it is empty.
        r = logic_run(words(rest + 3, rest + n));
    } else {
        fputs("treeseal: unknown logic command\n", stderr);
        return 2;
    }
    return print_and_status(r);
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    // XInitThreads has to precede other Xlib calls, so this runs before the mode is known.
    gui_init_threads();
    app_console_utf8();
    // Every path inside is UTF-8, the command line's included.
    static std::vector<std::string> words_utf8;
    static std::vector<char*> argv_utf8;
    if (!app_arguments(argc, argv, &words_utf8)) return 2;
    // These pointers lead into the strings of words_utf8, which must not change from here on.
    for (std::string& w : words_utf8) argv_utf8.push_back(w.data());
    // Keeps argv[argc] null; argc is counted from words_utf8 and leaves this entry out.
    argv_utf8.push_back(nullptr);
    argc = int(words_utf8.size());
    argv = argv_utf8.data();
    // The console commands' own long options pass through to them.
    static const std::vector<std::string> app_options = {
        "--kvarn",          "--kvarn=",     "--logic",         "--logic=",        "--selftest",
        "--selftest=",      "--exclude",    "--exclude=",      "--exclude-from",  "--exclude-from=",
        "--one-file-system", "--no-follow", "--only",          "--only=",         "--ignore-missing",
        "--stamps",         "--digest",     "--digest=",       "--plain"};
    int pr = pv_options_parse(argc, argv, "treeseal", TS_VERSION,
                              kAppUsage,
                              app_options, {}, g_opts);
    if (pr == 1) return 0;
    if (pr == 2) return 2;
    g_theme = g_opts.theme;

    static std::vector<char*> pv_rest;
    if (pv_rest.empty()) {
        // Puts the program name back at index 0, where run_logic's indexes expect it.
        pv_rest.push_back(argv[0]);
        for (std::string& a : g_opts.app_args) pv_rest.push_back(a.data());
    }
    int n = int(pv_rest.size());
    switch (start_mode(n, pv_rest.data(), getenv("DISPLAY") != nullptr, entry_is_window_exe())) {
    // The archiver gets its words without the program name, hence n - 1 and the shifted pointer.
    case StartMode::archiver: return kvarnwrap::main_dispatch(n - 1, pv_rest.data() + 1);
    case StartMode::scripted: return run_logic(n, pv_rest.data());
    case StartMode::console: return print_and_status(logic_run(words(pv_rest.data() + 1, pv_rest.data() + n)));
    case StartMode::window: return gui_main();
    case StartMode::usage: break;
    }
    return print_and_status(logic_run({}));
}
