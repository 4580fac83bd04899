#include "app/console_runner.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/fmt.h"
#include "framework/options.h"
#include "manifest/manifest.h"

namespace {

const char* const gui_opts[] = {"--theme", "--geometry", "--fullscreen", "--screenshot"};

const char kOptionsBlock[] =
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     not supported by this app: one-shot scan/report on a user-supplied path; no time series\n"
    "  --interval SECONDS     validated (default 5, must be > 0); no logging to sample\n"
    "  --verbose / --quiet    common-option diagnostics\n";

bool names_option(const std::string& arg, const char* name) {
    size_t n = strlen(name);
    return arg.compare(0, n, name) == 0 && (arg.size() == n || arg[n] == '=');
}

bool valid_interval(const std::string& v, double* out) {
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || std::isnan(d) || !(d > 0 && d <= 1e308)) return false;
    *out = d;
    return true;
}

struct Precheck {
    std::vector<std::string> commands;
    bool done = false;  // the Result is complete
    bool quiet = false;
};

// Takes the console options off the list; an option error ends the call.
Precheck console_precheck_logic(const std::vector<std::string>& args, Result& r) {
    Precheck p;
    bool help = false;
    for (const std::string& a : args)
        if (a == "--help" || a == "-h" || a == "--version") help = true;
    double interval = 5.0;
    int verbosity = 0;
    auto stop = [&](const std::string& msg) {
        r.errors.push_back(msg);
        r.rc = 2;
        p.done = true;
        return p;
    };
    for (size_t k = 0; k < args.size(); k++) {
        const std::string& a = args[k];
        for (const char* g : gui_opts)
            if (names_option(a, g))
                return stop(fmt("treeseal: error: console-only app: GUI option %s is not supported", g));
        if (names_option(a, "--logging")) {
            std::string v;
            if (a.size() > 9) {
                v = a.substr(10);
            } else if (k + 1 < args.size()) {
                v = args[++k];
            }
            if (v.empty()) return stop("treeseal: error: --logging needs a file");
            return stop(
                "treeseal: error: --logging not supported by this app: one-shot scan/report on a "
                "user-supplied path; no time series");
        }
        if (names_option(a, "--interval")) {
            std::string v;
            if (a.size() > 10) {
                v = a.substr(11);
            } else if (k + 1 < args.size()) {
                v = args[++k];
            } else {
                return stop("treeseal: error: --interval needs a value (seconds > 0)");
            }
            if (!valid_interval(v, &interval))
                return stop(fmt("treeseal: error: invalid --interval '%s' (want seconds > 0)", v.c_str()));
            continue;
        }
        if (a == "--verbose") {
            verbosity = 1;
        } else if (a == "--quiet") {
            verbosity = -1;
        } else {
            p.commands.push_back(a);
        }
    }
    if (help) {
        for (const std::string& c : p.commands) {
            if (c == "--version") {
                r.text += "treeseal 0.1.0\n";
                p.done = true;
                return p;
            }
            if (c == "--help" || c == "-h") {
                r.text += console_usage_text() + kOptionsBlock;
                p.done = true;
                return p;
            }
        }
    }
    p.quiet = verbosity == -1;
    if (verbosity == 1)
        r.errors.push_back(fmt("treeseal: console options: logging=%s interval=%gs verbosity=1", "off", interval));
    return p;
}

// The last "<word> <path>" pair from index 2 on, else <dir>/MANIFEST.sha256.
std::string manifest_path(const std::vector<std::string>& a, const char* word) {
    std::string path = a[1] + "/MANIFEST.sha256";
    for (size_t k = 2; k < a.size(); k++)
        if (a[k] == word && k + 1 < a.size()) path = a[++k];
    return path;
}

}  // namespace

std::string console_usage_text() {
    return "treeseal - SHA-256 manifest of a tree: create it, verify it later\n"
           "\n"
           "Usage:\n"
           "  treeseal create <dir> [-o manifest.txt]   write manifest (default: <dir>/MANIFEST.sha256)\n"
           "  treeseal verify <dir> [-m manifest.txt]   re-hash and compare\n"
           "  treeseal --selftest                       built-in test, exit 0 on success\n"
           "  treeseal --help\n"
           "\n"
           "Manifest format: '# treeseal v1  root=<dir>' header, then one\n"
           "'<sha256>  <relative/path>' line per file. Verify reports OK / CHANGED /\n"
           "MISSING / EXTRA and exits non-zero when anything differs.\n";
}

Result logic_run(const std::vector<std::string>& args) {
    Result r;
    Precheck p = console_precheck_logic(args, r);
    if (p.done) return r;
    const std::vector<std::string>& a = p.commands;
    if (!a.empty() && a[0] == "--selftest") return selftest_result();
    // A progress line on a terminal unless either option parser was told --quiet.
    manifest_set_progress(!p.quiet && g_opts.verbosity >= 0);
    if (a.size() >= 2 && a[0] == "create") {
        create_step(a[1], manifest_path(a, "-o"), r);
    } else if (a.size() >= 2 && a[0] == "verify") {
        verify_step(a[1], manifest_path(a, "-m"), r);
    } else {
        r.text += console_usage_text();
        r.rc = 2;
    }
    manifest_set_progress(false);
    return r;
}
