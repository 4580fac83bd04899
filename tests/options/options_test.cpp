/*
 * Checks the command-line parser and the theme code it drives, with no window open. The parser
 * tests go through one helper that builds an argument vector, captures both output streams and
 * returns the exit code, the filled options and the text together. Parsing also changes state
 * shared by the whole process: the active theme, the render mode, the prerender flag and the
 * design. Tests that depend on such state therefore reset it themselves before they look at it.
 * The theme tests call the lookup and design functions directly and steer the rounded look through
 * an environment variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/options.h"
#include "framework/themes.h"
#include "toolkit/look.h"

namespace {

// The C runtime on Windows has _putenv_s in place of setenv; "" removes the variable there.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    // The 1 overwrites an existing value; with 0 the loops over several values would keep testing
    // the first one.
    setenv(name, value, 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

const std::vector<std::string> kAppOptions = {"--kvarn", "--kvarn=", "--logic", "--logic=", "--selftest", "--selftest="};

// One parser run. In these tests rc is 0 when the arguments were accepted and 2 when they were
// refused, with the reason in err.
struct Parse {
    int rc;
    PvOptions o;
    std::string out, err;
};

// The arguments come by value because argv needs writable strings that stay alive during the call.
// The pointers are taken only after the program name is inserted, since the insertion may move the
// strings.
Parse parse(std::vector<std::string> args, std::vector<std::string> log_columns = {}) {
    args.insert(args.begin(), "treeseal");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Parse p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.rc = pv_options_parse(int(argv.size()), argv.data(), "treeseal", "1.0.0", "app usage", kAppOptions,
                            log_columns, p.o);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace

// The parser takes out its own words, here --theme with its value and --verbose, and leaves the
// rest in place. An empty argument is kept too.
TEST(Options, LeavesApplicationArgumentsInOrder) {
    Parse p = parse({"create", "dir", "--theme", "nord", "-o", "m", "--selftest=x", "", "--verbose"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.o.app_args, (std::vector<std::string>{"create", "dir", "-o", "m", "--selftest=x", ""}));
    EXPECT_EQ(p.o.theme, pv_theme_find("nord"));
    EXPECT_EQ(pv_theme_active_ref(), p.o.theme);
    EXPECT_EQ(p.o.verbosity, 1);
}

// A bare --logic stops the parser, so the later --theme is passed on and no theme is set. The form
// with "=" is an ordinary application word: options after it still count.
TEST(Options, LogicTakesEverythingAfterItVerbatim) {
    Parse p = parse({"--quiet", "--logic", "run", "create", "--theme", "nord"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.o.app_args, (std::vector<std::string>{"--logic", "run", "create", "--theme", "nord"}));
    EXPECT_EQ(p.o.theme, nullptr);
    EXPECT_EQ(p.o.verbosity, -1);
    Parse q = parse({"--logic=x", "--quiet", "--verbose"});
    EXPECT_EQ(q.o.app_args, (std::vector<std::string>{"--logic=x"}));
    // The last word wins. Adding -1 for --quiet and +1 for --verbose would give 0.
    EXPECT_EQ(q.o.verbosity, 1);
}

// Once an application word has been seen, "--" and all that follows go to the application, so the
// --help in the first case prints nothing and rc stays 0.
TEST(Options, DoubleDashAfterAnApplicationWordEndsTheOptions) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::vector<std::string> app_args;
        int verbosity;
    } cases[] = {
        {{"create", "--", "--help", "--theme", "nord"}, 0, {"create", "--", "--help", "--theme", "nord"}, 0},
        {{"--verbose", "create", "dir", "--", "--quiet"}, 0, {"create", "dir", "--", "--quiet"}, 1},
        {{"create", "dir", "--"}, 0, {"create", "dir", "--"}, 0},
        // Before any application word it is no option the parser knows.
        {{"--", "create"}, 2, {}, 0},
    };
    // Each case needs at least two arguments, because the failure messages read args[1].
    for (const Case& c : cases) {
        Parse p = parse(c.args);
        EXPECT_EQ(p.rc, c.rc) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(p.o.app_args, c.app_args) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(p.o.verbosity, c.verbosity) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(p.o.theme, nullptr);
    }
}

TEST(Options, ValuesAndGeometry) {
    Parse p = parse({"--geometry", "800x600", "--screenshot", "--verbose", "--fullscreen"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.o.width, 800);
    EXPECT_EQ(p.o.height, 600);
    // An option that needs a value takes the next word whatever it looks like, so --verbose
    // becomes the path and verbosity stays 0.
    EXPECT_EQ(p.o.screenshot_path, "--verbose");
    EXPECT_EQ(p.o.verbosity, 0);
    EXPECT_TRUE(p.o.fullscreen);
}

// Prerender is retained mode plus a flag: it gives mode 2 even where --render-mode asked for
// dirty, which alone is 1.
TEST(Options, RenderModeAndPrerender) {
    struct Case {
        std::vector<std::string> args;
        int mode;
        bool prerender;
    } cases[] = {
        {{"--render-mode", "immediate"}, 0, false},
        {{"--render-mode=dirty"}, 1, false},
        {{"--render-mode=retained"}, 2, false},
        {{"--render-mode=prerender"}, 2, true},
        {{"--render-mode", "dirty", "--prerender"}, 2, true},
    };
    for (const Case& c : cases) {
        // The flag outlives a parse. Without this reset the last case would pass on the true left
        // by the one before it.
        xf::prerender_state() = false;
        Parse p = parse(c.args);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(xf::render_mode_state(), c.mode) << c.args[0];
        EXPECT_EQ(xf::prerender_state(), c.prerender) << c.args[0];
    }
}

TEST(Options, LoggingWithDeclaredColumns) {
    Parse p = parse({"--logging", "log.csv", "--interval=0.5"}, {"files", "bytes"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.o.log_path, "log.csv");
    EXPECT_DOUBLE_EQ(p.o.interval, 0.5);
    // "5s" starts with a valid number, so it shows that the whole value has to parse.
    for (const char* bad : {"0", "-1", "5s", ""}) {
        Parse q = parse({"--interval=" + std::string(bad)}, {"files"});
        EXPECT_EQ(q.rc, 2);
        // rfind with position 0 matches only at the start, so the message must come first but more
        // text may follow it.
        EXPECT_EQ(q.err.rfind("error: invalid --interval '" + std::string(bad) + "' (must be a number > 0)\n", 0), 0u)
            << q.err;
    }
    // The declared columns are appended to the fixed ones in the help text, after
    // timestamp,app,event.
    Parse u = parse({"--help"}, {"files", "bytes"});
    EXPECT_NE(u.out.find("  --logging FILE.csv     CSV log (append; header timestamp,app,event,files,bytes)\n"
                         "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"),
              std::string::npos);
    Parse m = parse({"--logging"}, {"files"});
    EXPECT_EQ(m.err.rfind("error: --logging needs a file\n", 0), 0u);
    Parse n = parse({"--interval"}, {"files"});
    EXPECT_EQ(n.err.rfind("error: --interval needs seconds\n", 0), 0u);
}

TEST(Themes, ApplyDesignByKind) {
    unset_env("PAVO_ROUNDED");
    xf::Design& d = xf::design_ref();
    // The reference is to the design shared by the process, so the reset also shows through
    // design_ref() elsewhere.
    d = xf::Design{};  // earlier parses may have applied a theme
    pv_apply_design(nullptr);
    EXPECT_FALSE(d.enabled);
    EXPECT_FALSE(rounded_active());
    set_env("PAVO_ROUNDED", "off");
    pv_apply_design(pv_theme_find("nord"));
    EXPECT_FALSE(d.enabled);
    unset_env("PAVO_ROUNDED");
    pv_apply_design(pv_theme_find("github-light"));
    EXPECT_TRUE(d.enabled);
    EXPECT_DOUBLE_EQ(d.shadow_alpha, 0.18);
    EXPECT_EQ(d.backdrop.r, 255);
    // Applied over github-light with no reset between, so every value checked below must be
    // replaced.
    pv_apply_design(pv_theme_find("nord"));
    EXPECT_DOUBLE_EQ(d.shadow_alpha, 0.45);
    EXPECT_EQ(d.backdrop.r, 0x2e);
    EXPECT_EQ(d.backdrop.g, 0x34);
    EXPECT_EQ(d.backdrop.b, 0x40);
    // Read again on every call: the look can be switched off at any time.
    for (const char* v : {"OFF", "false", "00", ""}) {
        // Only the exact spellings "0" and "off" switch the look off. On Windows the last value
        // removes the variable, so there it tests the unset case.
        set_env("PAVO_ROUNDED", v);
        EXPECT_TRUE(rounded_active()) << v;
    }
    for (const char* v : {"0", "off"}) {
        set_env("PAVO_ROUNDED", v);
        EXPECT_FALSE(rounded_active()) << v;
    }
    unset_env("PAVO_ROUNDED");
}

TEST(Themes, LookupIsExact) {
    // Pins the position in the table as well as the name; moving nord means changing this index.
    EXPECT_EQ(pv_theme_find("nord"), &kPvThemes[6]);
    EXPECT_EQ(pv_theme_find("Nord"), nullptr);
    EXPECT_EQ(pv_theme_find("dark"), nullptr);
    EXPECT_EQ(pv_theme_find(""), nullptr);
    int dark = 0;
    // The dark flag adds 1 for each dark theme, so adding or removing one changes the 9 below.
    for (const PvTheme& t : kPvThemes) dark += t.dark;
    EXPECT_EQ(dark, 9);
}
