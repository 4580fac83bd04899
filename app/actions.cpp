/*
 * Turns the window's entries and toggles into a treeseal command line, runs it and shows the
 * outcome. action_command checks the typed paths and builds the words, logic_run works on them,
 * and show_action_result passes the Result on to show, which prints it and fills the view, status
 * and summary labels. The state is global: the widgets and the two toggles are read when an action
 * begins, so a later change does not touch words already built.
 */
#include "app/actions.h"

#include <vector>

#include "app/console_runner.h"
#include "app/display_text.h"
#include "app/fmt.h"
#include "app/gui_state.h"

namespace {

const size_t kMaxPath = 500;

void show(const Result& r, const std::string& status_text) {
    print_result(r);  // the same console output as in console mode
    std::string view = sanitize_display(r.text);
    for (const std::string& e : r.errors) view += sanitize_display(e) + "\n";
    g_view->text = view;
    g_view->cursor = 0;
    g_view->top_row = 0;
    g_status_label->text = status_text;
    // A run with errors is summed up by its last error, a run without by the last line of its
    // text.
    if (r.errors.empty())
        set_summary(r.text);
    else
        g_summary_label->text = sanitize_display(r.errors.back());
}

Result usage_error(const char* line) {
    Result r;
    r.errors.push_back(line);
    r.rc = 2;
    return r;
}

}  // namespace

void set_summary(const std::string& text) {
    g_summary_label->text = summary_line(text);
}

void show_result(const Result& r, const std::string& status) {
    show(r, sanitize_display(status));
}

void show_mock(const char* status) {
    show(example_result(), status);
}

bool g_digest_blake3 = false;
bool g_stamps = false;

const char* action_word(Action a) {
    switch (a) {
    case Action::create: return "create";
    case Action::verify: return "verify";
    case Action::update: return "update";
    }
    return "";
}

std::vector<std::string> exclude_patterns(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        std::string p = trim(cur);
        if (!p.empty()) out.push_back(std::move(p));
        cur.clear();
    };
    // A backslash takes the next character with it, so a comma there does not split: "a\,b, c"
    // gives "a\,b" and "c". A backslash at the very end is kept as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            cur.push_back(text[i]);
            cur.push_back(text[++i]);
        } else if (text[i] == ',') {
            flush();
        } else {
            cur.push_back(text[i]);
        }
    }
    // The last pattern has no comma after it to flush it.
    flush();
    return out;
}

bool action_command(Action a, std::vector<std::string>* args) {
    const char* word = action_word(a);
    std::string dir = trim(g_dir_entry->text);
    std::string manifest = trim(g_manifest_entry->text);
    if (dir.empty()) {
        show_result(usage_error("treeseal: type a directory (nothing scanned or written)"),
                    std::string(word) + ": no directory typed");
        return false;
    }
    // size() counts bytes, so a path with multibyte characters reaches the cap sooner.
    if (dir.size() > kMaxPath || manifest.size() > kMaxPath) {
        show_result(usage_error("treeseal: GUI directory and manifest paths are capped at 500 chars"),
                    std::string(word) + ": path too long");
        return false;
    }
    *args = {word};
    if (!manifest.empty()) {
        // create takes its manifest path as -o, verify and update as -m; the parser refuses the
        // other one.
        args->push_back(a == Action::create ? "-o" : "-m");
        args->push_back(manifest);
    }
    if (g_digest_blake3) {
        args->push_back("--digest");
        args->push_back("blake3");
    }
    // update always records stamps; verify reads them from the manifest.
    if (g_stamps && a == Action::create) args->push_back("--stamps");
    // One word each, so a pattern that begins with "-" is still a pattern.
    for (const std::string& p : exclude_patterns(g_exclude_entry->text)) args->push_back("--exclude=" + p);
    // A typed folder is a name even when it begins with "-".
    args->push_back("--");
    args->push_back(dir);
    return true;
}

void show_action_result(const char* word, const Result& r, bool cancelled) {
    show_result(r, cancelled ? fmt("%s: cancelled", word) : fmt("%s: rc %d", word, r.rc));
}

void run_action(Action a) {
    std::vector<std::string> args;
    if (action_command(a, &args)) show_action_result(args[0].c_str(), logic_run(args), false);
}

void run_selftest_action() {
    show_action_result("selftest", logic_run({"--selftest"}), false);
}
