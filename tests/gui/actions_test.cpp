/*
 * Drives the window's create, verify and update actions as a user would, by filling the entries,
 * running an action and reading back the status label, summary label and text view. The fixture
 * builds those widgets as globals and moves the process into a scratch folder, so relative paths
 * typed into the entries resolve there. Several tests chain actions on one tree, where each step
 * depends on the manifest and files left by the one before. Others call the helpers for splitting
 * exclude patterns, building command lines and showing results directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/gui_state.h"

// Kept outside the unnamed namespace so that it has external linkage.
const PvTheme* g_theme = nullptr;

namespace fs = std::filesystem;

namespace {

// The widgets the actions write into, without a display: nothing is drawn here.
class Actions : public ::testing::Test {
protected:
    fs::path dir;
    // The working folder belongs to the whole process, so it is saved here and put back after each
    // test.
    fs::path old_cwd;

    void SetUp() override {
        g_status_label = make_label("", 176, 720);
        g_summary_label = make_label("", 520, 720);
        g_dir_entry = make_entry("", 12);
        g_manifest_entry = make_entry("", 52);
        g_exclude_entry = make_entry("", 92);
        // The toggles are globals that some tests switch on; resetting them keeps one test's
        // options out of the next one's commands.
        g_stamps = false;
        g_digest_blake3 = false;
        g_view = new GtkTextView();
        old_cwd = fs::current_path();
        // The fixture's address tells apart the folders of fixtures alive at the same time in one
        // process.
        dir = fs::temp_directory_path() / ("ts-actions-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    void TearDown() override {
        // Leave the folder before deleting it, or the process would be left in a working folder
        // that no longer exists.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    // Overwrites a file that is already there, which is how tests change a tree. The temporary
    // stream closes at the end of the statement, so the content is written out before an action
    // reads it.
    static void put(const fs::path& p, const std::string& s) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
    }
    // Sets all three entries each time: an argument left out clears its entry, so no text from an
    // earlier step carries over.
    void type(const std::string& d, const std::string& m = "", const std::string& x = "") {
        g_dir_entry->set_text(d);
        g_manifest_entry->set_text(m);
        g_exclude_entry->set_text(x);
    }
    std::string status() const { return g_status_label->text; }
    std::string summary() const { return g_summary_label->text; }
};

}  // namespace

TEST_F(Actions, NoDirectoryTyped) {
    for (Action a : {Action::create, Action::verify, Action::update}) {
        for (const char* blank : {"", "  \t "}) {
            type(blank, std::string(600, 'm'));  // the directory check comes first
            run_action(a);
            EXPECT_EQ(status(), std::string(action_word(a)) + ": no directory typed");
            EXPECT_EQ(summary(), "treeseal: type a directory (nothing scanned or written)");
            EXPECT_EQ(g_view->text, "treeseal: type a directory (nothing scanned or written)\n");
        }
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Actions, PathLengthLimit) {
    // The two sides of the limit: 500 characters pass and 501 are refused, for the directory and
    // the manifest path alike.
    std::string d500(500, 'd'), d501(501, 'd');
    type(d501);
    run_action(Action::verify);
    EXPECT_EQ(status(), "verify: path too long");
    EXPECT_EQ(summary(), "treeseal: GUI directory and manifest paths are capped at 500 chars");
    type("t", d501);
    run_action(Action::create);
    EXPECT_EQ(status(), "create: path too long");
    type(d500, d500);  // accepted: it runs and fails on the missing directory
    run_action(Action::verify);
    EXPECT_EQ(status(), "verify: rc 1");
}

TEST_F(Actions, CreateThenVerifyWithAndWithoutManifestPath) {
    put(dir / "t/a", "a\n");
    put(dir / "t/b", "b\n");
    // The blanks around the name are dropped, as the path in the summary shows.
    type(" t ");
    run_action(Action::create);
    EXPECT_EQ(status(), "create: rc 0");
    EXPECT_EQ(summary(), "wrote t/MANIFEST.sha256 (2 files)");
    EXPECT_TRUE(fs::exists(dir / "t/MANIFEST.sha256"));

    type("t", "elsewhere.sha256");  // -o with the typed path; the first manifest is a file of the tree now
    run_action(Action::create);
    EXPECT_EQ(summary(), "wrote elsewhere.sha256 (3 files)");
    EXPECT_TRUE(fs::exists(dir / "elsewhere.sha256"));

    put(dir / "t/new", "n\n");
    type("t", "elsewhere.sha256");  // -m: only EXTRA files still verify clean
    run_action(Action::verify);
    EXPECT_EQ(status(), "verify: rc 0");
    EXPECT_EQ(summary(), "verify: 3 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)");
    EXPECT_EQ(g_view->text, "EXTRA new\nverify: 3 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n");
    // A new result is shown from its start, with the cursor and the scroll position both at zero.
    EXPECT_EQ(g_view->cursor, 0);
    EXPECT_EQ(g_view->top_row, 0);
}

TEST_F(Actions, FailedCommandShowsOutputThenErrors) {
    put(dir / "t/a", "a\n");
    type("t");
    run_action(Action::create);
    put(dir / "t/a", "changed\n");
    run_action(Action::verify);
    EXPECT_EQ(status(), "verify: rc 1");
    // rfind with position 0 can match at the start alone, so this asks for a prefix: the CHANGED
    // line must come first.
    EXPECT_EQ(g_view->text.rfind("CHANGED a\n", 0), 0u) << g_view->text;
    EXPECT_EQ(summary(), "verify: 0 OK, 1 CHANGED, 0 MISSING (see EXTRA lines above)");
}

TEST_F(Actions, Utf8NamesAreShownAndOtherHighBytesAsQuestionMarks) {
    put(dir / "t/caf\xc3\xa9", "x\n");
    type("t");
    run_action(Action::create);
    run_action(Action::verify);
    EXPECT_NE(g_view->text.find("verify: 1 OK"), std::string::npos);
    put(dir / "t/n\xc3\xa9w", "y\n");
    // The lone byte 0xe9 comes out as one question mark, while the two-byte form in the name above
    // passes through unaltered.
    put(dir / "t/old\xe9", "z\n");  // Latin-1, not UTF-8
    run_action(Action::verify);
    EXPECT_NE(g_view->text.find("EXTRA n\xc3\xa9w\n"), std::string::npos) << g_view->text;
    EXPECT_NE(g_view->text.find("EXTRA old?\n"), std::string::npos) << g_view->text;
}

TEST_F(Actions, ShowResultSummaryRules) {
    Result r;
    // Colour sequences are removed whole, whereas a stray control byte, as in the status below,
    // becomes a question mark. The summary skips the empty lines at the end, but the view keeps
    // them.
    r.text = "first\n\x1b[32mlast line\x1b[0m\n\n\n";
    show_result(r, "st\x01");
    EXPECT_EQ(status(), "st?");
    EXPECT_EQ(summary(), "last line");
    EXPECT_EQ(g_view->text, "first\nlast line\n\n\n");

    r.text = std::string(150, 'y') + "\n";
    show_result(r, "s");
    // The summary is cut to 110 characters; the view still gets all 150.
    EXPECT_EQ(summary(), std::string(110, 'y'));

    // With errors present the last one becomes the summary in place of the last text line, and the
    // view lists them after the text, one a line.
    r.errors = {"e1", "e2\x7f"};
    show_result(r, "s");
    EXPECT_EQ(summary(), "e2?");
    EXPECT_EQ(g_view->text, std::string(150, 'y') + "\ne1\ne2?\n");
}

TEST_F(Actions, MockAndSelftest) {
    show_mock("mock data (launch)");
    EXPECT_EQ(status(), "mock data (launch)");
    EXPECT_EQ(summary(), "example manifest of a 2-file tree");
    run_selftest_action();
    EXPECT_EQ(status(), "selftest: rc 0");
    EXPECT_EQ(summary(), "selftest OK: manifest created (2 files), verified clean, tamper detected");
}

// Pieces are trimmed and empty ones dropped, while backslashes stay in the pattern. Brackets do
// not shield a comma: "[,]x" splits into "[" and "]x".
TEST(ExcludeEntry, SplitsAtUnescapedCommas) {
    const struct {
        const char* text;
        std::vector<std::string> patterns;
    } cases[] = {
        {"", {}},
        {" , ,, ", {}},
        {".git/", {".git/"}},
        {" .git/ ,*.tmp,  node_modules/ ", {".git/", "*.tmp", "node_modules/"}},
        {"My Documents/, a b", {"My Documents/", "a b"}},  // blanks inside a pattern stay
        {"a\\,b,c", {"a\\,b", "c"}},                       // the pattern engine reads "\," as a comma
        {"x\\\\,y", {"x\\\\", "y"}},                       // an escaped backslash does not escape the comma
        {"trailing\\", {"trailing\\"}},
        {"/top/**/cache/,[,]x", {"/top/**/cache/", "[", "]x"}},
        {"-v,--", {"-v", "--"}},
    };
    for (const auto& c : cases) EXPECT_EQ(exclude_patterns(c.text), c.patterns) << c.text;
}

// Builds the argument list without running it. The manifest path goes with -o for create and -m
// for the other two, and --stamps appears for create alone even when the toggle is on. Joining a
// pattern to --exclude= keeps one such as "-x" from being read as an option, and "--" does the
// same for the directory.
TEST_F(Actions, CommandLinesFromEntriesAndToggles) {
    const struct {
        Action action;
        const char* manifest;
        const char* excludes;
        bool stamps, blake3;
        std::vector<std::string> args;
    } cases[] = {
        {Action::create, "", "", false, false, {"create", "--", "t"}},
        {Action::create, "m.txt", "*.tmp, -x", true, false,
         {"create", "-o", "m.txt", "--stamps", "--exclude=*.tmp", "--exclude=-x", "--", "t"}},
        {Action::verify, "m.txt", "*.tmp", true, true,
         {"verify", "-m", "m.txt", "--digest", "blake3", "--exclude=*.tmp", "--", "t"}},
        {Action::update, "", ".git/,,", true, false, {"update", "--exclude=.git/", "--", "t"}},
        {Action::update, "m.txt", "", false, true, {"update", "-m", "m.txt", "--digest", "blake3", "--", "t"}},
    };
    for (const auto& c : cases) {
        type("t", c.manifest, c.excludes);
        g_stamps = c.stamps;
        g_digest_blake3 = c.blake3;
        std::vector<std::string> args;
        // An assertion that ends the test, since the list is not worth comparing when no command
        // was built.
        ASSERT_TRUE(action_command(c.action, &args));
        EXPECT_EQ(args, c.args) << action_word(c.action) << " " << c.excludes;
    }
}

TEST_F(Actions, UpdateStampsAndExcludesReachTheManifest) {
    put(dir / "t/a", "a\n");
    put(dir / "t/b", "b\n");
    put(dir / "t/skip/c", "c\n");
    put(dir / "t/x.tmp", "x\n");
    // Of the four files, skip/c and x.tmp are left out, which gives the 2 in the summary.
    type("t", "", "skip/, *.tmp");
    g_stamps = true;
    run_action(Action::create);
    EXPECT_EQ(status(), "create: rc 0");
    EXPECT_EQ(summary(), "wrote t/MANIFEST.sha256 (2 files)");
    std::ifstream in(dir / "t/MANIFEST.sha256");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each pattern gets its own header line, in the order typed and without the blank after the
    // comma.
    EXPECT_NE(text.find("\n# exclude skip/\n# exclude *.tmp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# stamp 2 "), std::string::npos) << text;

    // The recorded patterns apply without being typed again.
    put(dir / "t/a", "changed\n");
    put(dir / "t/new", "n\n");
    put(dir / "t/y.tmp", "y\n");
    // Clears the exclude entry, so from here on the patterns can come from the manifest alone.
    type("t");
    run_action(Action::update);
    EXPECT_EQ(status(), "update: rc 0");
    EXPECT_NE(g_view->text.find("UPDATED a\n"), std::string::npos) << g_view->text;
    EXPECT_NE(g_view->text.find("ADDED new\n"), std::string::npos) << g_view->text;
    EXPECT_EQ(g_view->text.find(".tmp"), std::string::npos) << g_view->text;
    // The three files are a (updated), b (unchanged) and new (added); y.tmp is not counted.
    EXPECT_EQ(summary(),
              "update: wrote t/MANIFEST.sha256 (3 files): 1 ADDED, 1 UPDATED, 0 REMOVED, 1 unchanged (1 read again)");
    run_action(Action::verify);
    EXPECT_EQ(summary(), "verify: 3 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)");
}
