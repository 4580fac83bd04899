/*
 * Turns one argument list into a Result of text, error lines and exit status, without printing.
 * logic_run first lets console_precheck_logic take out the common console options; the remaining
 * words go to the selftest or to parse_command_line. The parsed options become a WalkRequest and
 * an optional digest, and the create, verify or update step then works on the same Result, which
 * by then holds any environment warnings. A problem found on the way returns early with the status
 * set: 2 for wrong usage, 1 for an exclude file that cannot be read.
 */
#include "app/console_runner.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/fmt.h"
#include "framework/options.h"
#include "manifest/manifest.h"
#include "manifest/manifest_notes.h"
#include "manifest/platform.h"
#include "manifest/run_environment.h"

namespace {

const char* const gui_opts[] = {"--theme", "--geometry", "--fullscreen", "--screenshot"};

const char kOptionsBlock[] =
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     not supported by this app: one-shot scan/report on a user-supplied path; no time series\n"
    "  --interval SECONDS     checked here (> 0, default 5; --verbose shows it); refused before --logic (status 2)\n"
    "  --verbose / --quiet    common-option diagnostics\n";

// Matches the whole name or the name followed by "=", so "--themes" is not taken for "--theme".
// When the prefix matches and the sizes differ, arg is longer than n, so arg[n] exists.
bool names_option(const std::string& arg, const char* name) {
    size_t n = strlen(name);
    return arg.compare(0, n, name) == 0 && (arg.size() == n || arg[n] == '=');
}

// The whole word must be a number: "5s" leaves end at the "s" and fails. The empty string needs
// its own test, as end then points at the terminator just as after a full parse. The upper bound
// turns away the infinity that "inf" or "1e999" gives. *out is left alone on failure.
bool valid_interval(const std::string& v, double* out) {
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || std::isnan(d) || !(d > 0 && d <= 1e308)) return false;
    *out = d;
    return true;
}

struct Precheck {
    // The words left for the command's parser, in their order, with "--" and all that follows it.
    std::vector<std::string> commands;
    bool done = false;  // the Result is complete
    bool quiet = false;
    bool verbose = false;
};

// Takes the console options off the list; an option error ends the call.
Precheck console_precheck_logic(const std::vector<std::string>& args, Result& r) {
    Precheck p;
    bool help = false;
    // This only notes that help or the version is wanted. The answer waits until all options are
    // checked, so "--help --theme" still ends as an error.
    for (const std::string& a : args) {
        if (a == "--") break;  // after it a word is a name, never an option
        if (a == "--help" || a == "-h" || a == "--version") help = true;
    }
    double interval = 5.0;
    int verbosity = 0;
    // Fills r, marks the precheck as done and returns a copy of it, so an error can leave the
    // function in one statement.
    auto stop = [&](const std::string& msg) {
        r.errors.push_back(msg);
        r.rc = 2;
        p.done = true;
        return p;
    };
    for (size_t k = 0; k < args.size(); k++) {
        const std::string& a = args[k];
        if (a == "--") {
            // The command's own parser sees the "--" too, and takes what follows as names.
            p.commands.insert(p.commands.end(), args.begin() + long(k), args.end());
            break;
        }
        for (const char* g : gui_opts)
            if (names_option(a, g))
                return stop(fmt("treeseal: error: console-only app: GUI option %s is not supported", g));
        if (names_option(a, "--logging")) {
            std::string v;
            // "--logging" has 9 characters. names_option let the word through, so a longer one has
            // "=" at index 9 and its value starts at 10; "--interval" below is the same with 10
            // and 11.
            if (a.size() > 9) {
                v = a.substr(10);
            } else if (k + 1 < args.size()) {
                v = args[++k];
            }
            // Both ways end in an error; the value only decides which message is given.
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
            // The number is checked and, with --verbose, shown in the line at the end of this
            // function; nothing else here uses it.
            if (!valid_interval(v, &interval))
                return stop(fmt("treeseal: error: invalid --interval '%s' (want seconds > 0)", v.c_str()));
            continue;
        }
        // The later of --verbose and --quiet wins.
        if (a == "--verbose") {
            verbosity = 1;
        } else if (a == "--quiet") {
            verbosity = -1;
        } else {
            // Unknown options pass through here too; the command's parser refuses them with its
            // own message.
            p.commands.push_back(a);
        }
    }
    if (help) {
        // The first of these words decides, so "--version --help" prints the version alone.
        for (const std::string& c : p.commands) {
            if (c == "--") break;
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
    p.verbose = verbosity == 1;
    if (verbosity == 1)
        r.errors.push_back(fmt("treeseal: console options: logging=%s interval=%gs verbosity=1", "off", interval));
    return p;
}

// A usage error: the reason, then the usage text, on standard error.
void usage_error(Result& r, const std::string& message) {
    r.errors.push_back("treeseal: error: " + message);
    std::string usage = console_usage_text();
    // Adds the usage text one line per entry. The text has to end with a newline: without one,
    // find would give npos, npos + 1 wraps to 0, and the loop would start again from the top.
    for (size_t at = 0; at < usage.size();) {
        size_t nl = usage.find('\n', at);
        r.errors.push_back(usage.substr(at, nl - at));
        at = nl + 1;
    }
    r.rc = 2;
}

// The manifest verify reads when no -m names one: the digest's own default, or
// without --digest the first default name present (SHA-256's when none is).
std::string default_manifest(const std::string& dir, const Digest* asked) {
    // A digest that was asked for settles the name without looking at the disk, so a missing file
    // shows up only when the manifest is read.
    if (asked) return dir + "/" + asked->default_file;
    for (const Digest* d : kDigests) {
        FileStatus st;
        std::string path = dir + "/" + d->default_file;
        if (platform_stat(path, &st)) return path;
    }
    return dir + "/" + kSha256Digest.default_file;
}

void add_environment_warnings(Result& r) {
    for (std::string& w : manifest_environment_warnings()) r.errors.push_back(std::move(w));
}

// What the walk options of create, verify and update ask, in the order given.
struct WalkRequest {
    WalkRules rules;
    bool stamps = false;
    // Paths below the tree in the form only_path gives them; empty stands for the whole tree.
    std::vector<std::string> only;
    bool ignore_missing = false;
};

// Returns false in every case, so a caller that reports failure as false can return this call
// directly.
bool fail(Result& r, int rc, std::string message) {
    r.errors.push_back(std::move(message));
    r.rc = rc;
    return false;
}

// format_exclude_note is called for its verdict alone and the line it builds is dropped. A pattern
// that cannot be written as a note is refused before any walk starts.
bool add_pattern(WalkRequest* w, const std::string& p, Result& r) {
    std::string line;
    if (!format_exclude_note(p, &line)) {
        usage_error(r, "an exclude pattern cannot hold a line break");
        return false;
    }
    w->rules.excludes.push_back(p);
    return true;
}

bool add_patterns_from(WalkRequest* w, const std::string& file, Result& r) {
    FILE* f = platform_fopen(file, "rb");
    if (!f) return fail(r, 1, fmt("treeseal: cannot read %s: %s", file.c_str(), strerror(errno)));
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // A count of 0 from fread means the end of the file or an error, and only ferror tells which.
    // errno is saved before fclose, which may change it; EIO stands in when it is 0.
    bool failed = ferror(f) != 0;
    int err = errno;
    fclose(f);
    if (failed) return fail(r, 1, fmt("treeseal: cannot read %s: %s", file.c_str(), strerror(err ? err : EIO)));
    // Patterns added before a bad one stay in the request, but false makes logic_run return
    // without using it.
    for (const std::string& p : exclude_file_lines(text))
        if (!add_pattern(w, p, r)) return false;
    return true;
}

// "./a/b/" as "a/b"; false for a path that leaves the tree. "" is the whole tree.
bool only_path(const std::string& p, std::string* out) {
    std::vector<std::string> names;
    if (!platform_split_inside(p, &names)) return false;
    out->clear();
    for (const std::string& n : names) {
        if (n == ".") continue;  // what the split gives for a folder's trailing "/"
        // No slash goes before the first name, so "." alone leaves "", which walk_request takes as
        // the whole tree.
        if (!out->empty()) out->push_back('/');
        out->append(n);
    }
    return true;
}

// Goes through the options as typed, so patterns from --exclude and --exclude-from land in
// rules.excludes in command-line order. Options with no branch here, such as -o, -m, --digest and
// --plain, are skipped; logic_run looks them up itself.
bool walk_request(const CommandLine& c, WalkRequest* w, Result& r) {
    bool whole = false;  // "--only ." names the whole tree
    for (const auto& [name, value] : c.options) {
        if (name == "--exclude") {
            if (!add_pattern(w, value, r)) return false;
        } else if (name == "--exclude-from") {
            if (!add_patterns_from(w, value, r)) return false;
        } else if (name == "-x" || name == "--one-file-system") {
            w->rules.one_file_system = true;
        } else if (name == "-P" || name == "--no-follow") {
            w->rules.no_follow = true;
        } else if (name == "--stamps") {
            w->stamps = true;
        } else if (name == "--ignore-missing") {
            w->ignore_missing = true;
        } else if (name == "--only") {
            std::string p;
            if (!only_path(value, &p)) {
                usage_error(r, "--only " + value + ": not a path inside the tree");
                return false;
            }
            if (p.empty()) {
                whole = true;
            } else {
                w->only.push_back(p);
            }
        }
    }
    // Cleared after the loop, so "--only . --only a" and "--only a --only ." both mean the whole
    // tree.
    if (whole) w->only.clear();
    return true;
}

}  // namespace

// Each line ends with a newline: usage_error splits the text there, and --help puts kOptionsBlock
// straight after it.
std::string console_usage_text() {
    return "treeseal - SHA-256 manifest of a tree: create it, verify it later\n"
           "\n"
           "Usage:\n"
           "  treeseal create <dir> [-o manifest.txt]   write manifest (default: <dir>/MANIFEST.sha256)\n"
           "  treeseal verify <dir> [-m manifest.txt]   re-hash and compare\n"
           "  treeseal update <dir> [-m manifest.txt]   hash new and changed files, drop gone ones\n"
           "    --digest sha256|blake3                  the digest (default sha256; BLAKE3 writes\n"
           "                                            <dir>/MANIFEST.b3); verify reads it from the header\n"
           "    --plain                                 create: no comment lines, for sha256sum -c / b3sum -c\n"
           "  treeseal --selftest                       built-in test, exit 0 on success\n"
           "  treeseal --help\n"
           "\n"
           "Options go before or after <dir>; -- ends them.\n"
           "\n"
           "Manifest format: '# treeseal v1 root=<dir>' header, then one\n"
           "'<sha256>  <relative/path>' line per file. Verify names each CHANGED,\n"
           "MISSING and EXTRA file and counts the OK ones.\n"
           "Exit status: 0 success (EXTRA files alone included), 1 changed, missing,\n"
           "unreadable or failed, 2 wrong usage.\n"
           "\n"
           "Walk options (create, verify, update):\n"
           "  --exclude PATTERN      leave out matching files and folders (repeatable;\n"
           "                         '*', '?', '[...]', '**', leading '/' anchors, trailing '/' folders)\n"
           "  --exclude-from FILE    patterns from FILE, one a line, '#' comments\n"
           "  -x, --one-file-system  do not cross into other mounted file systems\n"
           "  -P, --no-follow        do not follow links (--verbose names them)\n"
           "create: --stamps         record each file's size and times (for update and damage checks)\n"
           "verify: --only PATH      check only PATH below <dir> (repeatable)\n"
           "        --ignore-missing absent listed files are not MISSING\n";
}

Result logic_run(const std::vector<std::string>& args) {
    Result r;
    Precheck p = console_precheck_logic(args, r);
    if (p.done) return r;
    const std::vector<std::string>& a = p.commands;
    // The selftest is known only as the first word left after the console options, so "--quiet
    // --selftest" runs it and "create --selftest" is an unknown option.
    if (!a.empty() && a[0] == "--selftest") {
        if (a.size() > 1) {
            usage_error(r, "unexpected argument '" + a[1] + "'");
            return r;
        }
        // The warnings go in first and the selftest's own error lines follow them; its text and
        // status are taken over as they are.
        Result s;
        add_environment_warnings(s);
        Result t = selftest_result();
        s.text = t.text;
        s.errors.insert(s.errors.end(), t.errors.begin(), t.errors.end());
        s.rc = t.rc;
        return s;
    }
    CommandLine c;
    std::string message;
    switch (parse_command_line(a, &c, &message)) {
    case ParseOutcome::ok: break;
    case ParseOutcome::error: usage_error(r, message); return r;
    // Here the usage goes into text and not into errors, with no reason line, although the status
    // is 2 as for other wrong usage.
    case ParseOutcome::not_a_command:
    case ParseOutcome::no_operand:
        r.text += console_usage_text();
        r.rc = 2;
        return r;
    }
    const Digest* asked = nullptr;
    // Only the last --digest is looked up, so an unknown name before a good one goes unnoticed.
    // Without the option asked stays null, which tells the later steps that no digest was named.
    if (c.has("--digest") && !(asked = digest_by_name(c.last("--digest")))) {
        usage_error(r, "unknown digest '" + c.last("--digest") + "' (sha256 or blake3)");
        return r;
    }
    // Added before the walk options are read, so the warnings are in the Result even when
    // walk_request fails.
    add_environment_warnings(r);
    const std::string& dir = c.operands[0];
    WalkRequest w;
    if (!walk_request(c, &w, r)) return r;
    w.rules.verbose = p.verbose || g_opts.verbosity > 0;
    // A progress line on a terminal unless either option parser was told --quiet.
    manifest_set_progress(!p.quiet && g_opts.verbosity >= 0);
    manifest_set_terminal_report(platform_stdout_is_terminal());
    if (c.command == "create") {
        // create falls back to SHA-256, and without -o the digest's default file name is put below
        // dir: "create d --digest blake3" writes d/MANIFEST.b3.
        ManifestForm form{asked ? asked : &kSha256Digest, c.has("--plain")};
        create_step(dir, c.has("-o") ? c.last("-o") : dir + "/" + form.digest->default_file, r,
                    CreateOptions{w.rules, w.stamps, form});
    } else if (c.command == "verify") {
        // An -m path is used as given; default_manifest is called only without one.
        verify_step(dir, c.has("-m") ? c.last("-m") : default_manifest(dir, asked), r,
                    VerifyOptions{w.rules, w.only, w.ignore_missing, asked});
    } else if (c.command == "update") {
        update_step(dir, c.has("-m") ? c.last("-m") : default_manifest(dir, asked), r, w.rules, asked);
    }
    // Both switches outlast this call, and the window can call logic_run many times in one
    // process. No return stands between setting and clearing them; one added there would have to
    // clear them too.
    manifest_set_progress(false);
    manifest_set_terminal_report(false);
    return r;
}
