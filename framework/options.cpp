/*
 * Reads the common command-line options into a PvOptions and applies them to the shared theme and
 * render state. pv_options_parse walks argv once, with Parser holding the position, and collects
 * the application's own words in app_args. A theme from the command line becomes active as soon as
 * it is read; finish, reached only when no argument was refused, adds the fallback theme, the
 * render mode and the design. The result is 0 to go on, 1 after printing help, version or themes,
 * and 2 after an error. Fields set before an error keep their new values.
 */
#include "framework/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/themes.h"
#include "toolkit/look.h"

PvOptions g_opts;

namespace {

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The character after the name must end the argument or be "=", so "--theme" and "--theme=x" match
// but "--themes" does not.
bool is_or_has_value(const char* arg, const char* name) {
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

// Carries the position and what an error message needs. It only refers to the caller's arguments
// and columns, so it must not outlive the parse.
struct Parser {
    int argc;
    char** argv;
    // Index of the current argument. value() moves it onto an argument it consumes, so the loop's
    // own increment then passes both.
    int i;
    const char* app_name;
    const char* app_usage;
    const std::vector<std::string>& log_columns;

    // Value after the first "=", else the next argument; false when missing.
    bool value(std::string* out) {
        const char* eq = strchr(argv[i], '=');
        if (eq) {
            *out = eq + 1;
            return true;
        }
        // The next argument is taken as it stands, even one that starts with "--".
        if (i + 1 < argc) {
            *out = argv[++i];
            return true;
        }
        return false;
    }

    // Prints the message and the usage text, and returns the error status so that callers can
    // return it directly.
    int fail(const std::string& msg) const {
        std::string usage = pv_options_usage(app_name, app_usage, log_columns);
        fprintf(stderr, "error: %s\n%s", msg.c_str(), usage.c_str());
        return 2;
    }
};

int unknown_theme(const char* name) {
    fprintf(stderr, "error: unknown theme '%s'\n", name);
    fputs(pv_theme_list().c_str(), stderr);
    return 2;
}

// Exactly two conversions must succeed: "800x600" gives two, "800" one, and "800x600px" three, as
// trailing catches the "p". The outputs may be written even on failure, so the caller passes
// locals and copies them only after success.
bool valid_geometry(const std::string& v, int* w, int* h) {
    char trailing;
    if (sscanf(v.c_str(), "%dx%d%c", w, h, &trailing) != 2) return false;
    return *w >= 200 && *w <= 7680 && *h >= 150 && *h <= 4320;
}

// The whole text must be a number, so "5s" is refused. Writing the test as !(d > 0.0) also refuses
// NaN, which d <= 0.0 would let through. The output changes only on success, so it can be the
// option field itself.
bool valid_interval(const std::string& v, double* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    if (*end != '\0' || !(d > 0.0)) return false;
    *out = d;
    return true;
}

// An option listed with a final "=" matches by its beginning, so "--out=" admits "--out=x"; others
// must match exactly.
bool is_app_option(const char* arg, const std::vector<std::string>& app_options) {
    for (const std::string& o : app_options) {
        if (o == arg) return true;
        if (!o.empty() && o.back() == '=' && starts_with(arg, o.c_str())) return true;
    }
    return false;
}

// Final steps: environment theme, render state, design tokens.
int finish(PvOptions& o) {
    // The environment is read only when no theme is set yet, so the command line wins. An empty
    // variable counts as unset, but an unknown name is an error.
    if (!o.theme) {
        const char* env = getenv("PAVO_THEME");
        if (env && *env) {
            const PvTheme* t = pv_theme_find(env);
            if (!t) return unknown_theme(env);
            o.theme = t;
            pv_theme_active_ref() = t;
        }
    }
    if (!o.render_mode.empty())
        xf::render_mode_state() = o.render_mode == "immediate" ? 0 : o.render_mode == "dirty" ? 1 : 2;
    // Prerendering needs the retained mode, so it overrides "immediate" or "dirty", whatever the
    // order of the options was.
    if (o.prerender || o.render_mode == "prerender") {
        xf::render_mode_state() = 2;
        xf::prerender_state() = true;
    }
    // The theme can still be null here, when neither the command line nor the environment named
    // one.
    pv_apply_design(o.theme);
    return 0;
}

}  // namespace

std::string pv_options_usage(const char* app_name, const char* app_usage,
                             const std::vector<std::string>& log_columns) {
    std::string s = std::string("usage: ") + app_name + " [common options] [app options]\n";
    if (app_usage && *app_usage) s += std::string(app_usage) + "\n";
    s +=
        "common options:\n"
        "  --help                 show this help and exit 0 (no GUI)\n"
        "  --version              print app name + version and exit 0\n"
        "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
        "  --theme=<name>         same; PAVO_THEME env fallback, CLI wins\n"
        "  --geometry WxH         window size, 200x150..7680x4320\n"
        "  --fullscreen           fullscreen window\n"
        "  --screenshot FILE.png  capture own window after settle, then exit\n"
        "  --verbose / --quiet    log verbosity\n"
        "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
        "                         PAVO_RENDER_MODE env fallback)\n"
        "  --prerender            retained + warm caches on first frame\n";
    // The same test makes the parser refuse --logging and --interval, so the help text and the
    // parser must change together.
    if (log_columns.empty()) {
        s += "  --logging/--interval   not supported by this app: one-shot file/content\noperation, no sampled state (see README)\n";
    } else {
        s += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
        for (const std::string& c : log_columns) s += "," + c;
        s += ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    }
    return s;
}

int pv_options_parse(int argc, char** argv, const char* app_name, const char* app_version,
                     const char* app_usage, const std::vector<std::string>& app_options,
                     const std::vector<std::string>& log_columns, PvOptions& o) {
    Parser p{argc, argv, 1, app_name, app_usage, log_columns};
    for (; p.i < argc; p.i++) {
        const char* a = argv[p.i];
        std::string v;
        if (strcmp(a, "--logic") == 0) {
            // "--logic" itself and everything after it go to the application unread, even words
            // that are common options.
            for (; p.i < argc; p.i++) o.app_args.push_back(argv[p.i]);
            break;
        } else if (strcmp(a, "--") == 0 && !o.app_args.empty()) {
            // After the application's first word, "--" ends the options: what
            // follows (names that look like options) is the application's, verbatim.
            for (; p.i < argc; p.i++) o.app_args.push_back(argv[p.i]);
            break;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(pv_options_usage(app_name, app_usage, log_columns).c_str(), stdout);
            return 1;
        } else if (strcmp(a, "--version") == 0) {
            printf("%s %s\n", app_name, app_version);
            return 1;
        } else if (is_or_has_value(a, "--theme")) {
            std::string name;
            // The name "--theme" has seven characters, so a[7] is either "=" or the end of the
            // string.
            if (a[7] == '=') {
                name = a + 8;
            } else if (p.i + 1 >= argc || starts_with(argv[p.i + 1], "--")) {
                // As the last argument, or before another "--" option, a bare --theme asks for the
                // list.
                fputs(pv_theme_list().c_str(), stdout);
                return 1;
            } else {
                name = argv[++p.i];
            }
            o.theme = pv_theme_find(name.c_str());
            if (!o.theme) return unknown_theme(name.c_str());
            pv_theme_active_ref() = o.theme;
        } else if (is_or_has_value(a, "--geometry")) {
            if (!p.value(&v)) return p.fail("--geometry needs WxH");
            int w, h;
            if (!valid_geometry(v, &w, &h))
                return p.fail("invalid --geometry '" + v + "' (want WxH, 200x150..7680x4320)");
            o.width = w;
            o.height = h;
        } else if (strcmp(a, "--fullscreen") == 0) {
            o.fullscreen = true;
        } else if (is_or_has_value(a, "--screenshot")) {
            if (!p.value(&v) || v.empty()) return p.fail("--screenshot needs a file");
            o.screenshot_path = v;
        } else if (strcmp(a, "--verbose") == 0) {
            o.verbosity = 1;
        } else if (strcmp(a, "--quiet") == 0) {
            o.verbosity = -1;
        } else if (is_or_has_value(a, "--logging")) {
            if (log_columns.empty()) return p.fail("--logging not supported by this app");
            if (!p.value(&v) || v.empty()) return p.fail("--logging needs a file");
            o.log_path = v;
        } else if (is_or_has_value(a, "--interval")) {
            if (log_columns.empty())
                return p.fail("--interval not supported by this app (logging is N/A, see README)");
            if (!p.value(&v)) return p.fail("--interval needs seconds");
            if (!valid_interval(v, &o.interval))
                return p.fail("invalid --interval '" + v + "' (must be a number > 0)");
        } else if (strcmp(a, "--prerender") == 0) {
            o.prerender = true;
        } else if (is_or_has_value(a, "--render-mode")) {
            if (!p.value(&v) || v.empty()) return p.fail("--render-mode needs immediate|dirty|retained");
            // "prerender" is accepted as well; finish turns it into the retained mode with
            // prerendering on.
            if (v != "immediate" && v != "dirty" && v != "retained" && v != "prerender")
                return p.fail("invalid --render-mode '" + v + "' (want immediate|dirty|retained)");
            o.render_mode = v;
        } else if (!starts_with(a, "--")) {
            // Single-dash words such as "-x" come here too; only "-h" is taken earlier. Once one
            // word is stored, a later "--" ends the common options.
            o.app_args.push_back(a);
        } else if (is_app_option(a, app_options)) {
            o.app_args.push_back(a);
        } else {
            // A "--" before any application word ends here too, unless the application lists it as
            // an option.
            return p.fail(std::string("unknown option ") + a);
        }
    }
    return finish(o);
}
