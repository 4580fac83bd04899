// Copy and paste with another X client (xclip) on a private Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/clipboard.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using xf::Selection;

bool have_xclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and so
// has to expand in the test body itself.
#define NEED_XCLIP() \
    if (!have_xclip()) GTEST_SKIP() << "xclip is not installed"

// One window serves the whole process: it owns what clipboard_set copies, receives what paste asks
// for, and is how xclip_set tells our own ownership from xclip's.
Window test_window() {
    static Window w = 0;
    if (!w) {
        w = xvfb_window(40, 30, 0);
        // XSelectInput replaces this client's whole mask for the window, so property changes are
        // not selected here. Selection events need no mask; the server sends them regardless.
        XSelectInput(xvfb_display(), w, ExposureMask);
    }
    return w;
}

// Hands queued events to the clipboard, waiting at most ms for the first.
void pump(Display* dpy, int ms) {
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    // XPending comes first because Xlib may already have read events from the socket into its own
    // queue, where poll would not see them. It also flushes pending requests, without which the
    // wait could be for an answer to something not yet sent.
    if (!XPending(dpy)) poll(&p, 1, ms);
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        xf::clipboard_handle_event(dpy, e);
    }
}

// The status is the command's exit code, 128 if a signal ended it, 127 if it could not be
// executed, and it stays -1 when the time ran out.
struct Outcome {
    std::string out;
    int status = -1;
};

// Runs a command on the test's display with stdin from a file holding input,
// serving the selection traffic meanwhile, until it exits (60 s at most).
Outcome run_serving(const std::vector<std::string>& args, const std::string& input = "") {
    Display* dpy = xvfb_display();
    // This has to be a writable array, since mkstemp puts the real name over the X's.
    char in_path[] = "/tmp/clipboard-test-in-XXXXXX";
    int in_fd = mkstemp(in_path);
    EXPECT_GE(in_fd, 0);
    EXPECT_EQ(write(in_fd, input.data(), input.size()), (ssize_t)input.size());
    // The child's stdin shares this descriptor's file offset, which the write left at the end.
    // Without the rewind the command would read an empty input.
    lseek(in_fd, 0, SEEK_SET);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const std::string display = DisplayString(dpy);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);  // xclip names a refused target there
        close(out[0]);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, which must run once, in the parent.
        _exit(127);
    }
    close(in_fd);
    // Only the name goes away here; the child still reads the file through its own descriptor.
    unlink(in_path);
    close(out[1]);
    // A blocking read would stop this process while xclip waits for it to answer a selection
    // request, and neither would move again.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    Outcome r;
    // The end is the command's exit, not the pipe's: xclip -i leaves a copy
    // in the background that keeps the pipe open.
    auto drain = [&] {
        // Reads until the pipe is empty for now (-1) or closed (0), so it can be called at any
        // time.
        char buf[65536];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
    };
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        // Queued X events are handled before the poll, which watches only the socket. The 50 ms
        // limit lets the loop notice an exit that wakes neither descriptor.
        pump(dpy, 0);
        pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {out[0], POLLIN, 0}};
        poll(p, 2, 50);
        drain();
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Output written between the last drain and the exit is still in the pipe.
            drain();
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            close(out[0]);
            return r;
        }
    }
    // On a timeout the child is killed and reaped, so that it does not linger as a zombie into
    // later tests.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    ADD_FAILURE() << args[0] << " did not finish";
    return r;
}

// A paste through the server, waited for (60 s at most); nullopt when no answer came.
std::optional<std::string> paste(Selection which) {
    Display* dpy = xvfb_display();
    // An empty answer still ends the wait, because the optional then holds an empty string.
    // Callers can thus tell "nothing to paste" from "no answer".
    std::optional<std::string> got;
    xf::clipboard_request(dpy, test_window(), which, [&](const std::string& s) { got = s; });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!got && Clock::now() < deadline) pump(dpy, 50);
    return got;
}

// Sets the selection with xclip, whose background copy serves it until it loses it.
void xclip_set(const std::string& selection, const std::string& bytes, const std::string& target = "") {
    std::vector<std::string> args{"xclip", "-i", "-selection", selection};
    if (!target.empty()) args.insert(args.end(), {"-t", target});
    Display* dpy = xvfb_display();
    // Any name other than "clipboard" is watched as the primary selection.
    const Atom atom = selection == "clipboard" ? XInternAtom(dpy, "CLIPBOARD", False) : XA_PRIMARY;
    const Window before = XGetSelectionOwner(dpy, atom);  // an earlier xclip may still hold it
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(run_serving(args, bytes).status, 0);
    // xclip's background copy has taken the selection once a new owner shows.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const Window owner = XGetSelectionOwner(dpy, atom);
        // Comparing with the earlier owner matters when two cases in a row use xclip: the first
        // one's window would otherwise pass for the second's, and the paste could fetch the old
        // text.
        if (owner != None && owner != test_window() && owner != before) return;
        pump(dpy, 20);
    }
    FAIL() << "xclip did not take " << selection;
}

// Appends whole units only, so no multi-byte character is cut at the end. The result has at least
// n bytes and exceeds n by less than one unit.
std::string big_text(size_t n) {
    const std::string unit = "dossier-é/日本/Ωμέγα/Кириллица line\n";
    std::string s;
    while (s.size() < n) s += unit;
    return s;
}

struct CopyCase {
    const char* what;
    Selection which;
    std::string text;
    std::vector<std::string> args;  // xclip's, after "xclip -o"
    std::string want;
};

// Each case takes the selection anew, then lets xclip fetch it while run_serving answers from this
// process. Waiting for xclip without pumping events would leave its request unanswered.
TEST(Clipboard, OtherClientsReadWhatWasCopied) {
    NEED_XCLIP();
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    const std::string mixed = "dossier-é/日本 Ωμέγα Кириллица";
    const std::string large = big_text(3 << 20);  // several server requests long: INCR
    const CopyCase cases[] = {
        {"utf-8 from the clipboard", Selection::clipboard, mixed, {"-selection", "clipboard"}, mixed},
        {"utf-8 from primary", Selection::primary, mixed, {}, mixed},
        {"explicit UTF8_STRING", Selection::clipboard, mixed, {"-selection", "clipboard", "-t", "UTF8_STRING"},
         mixed},
        {"STRING is Latin-1, ? for the rest", Selection::clipboard, "café 日本",
         {"-selection", "clipboard", "-t", "STRING"}, "caf\xe9 ??"},
        {"the mime type", Selection::clipboard, mixed,
         {"-selection", "clipboard", "-t", "text/plain;charset=utf-8"}, mixed},
        {"empty text", Selection::clipboard, "", {"-selection", "clipboard"}, ""},
        {"a large text by INCR", Selection::clipboard, large, {"-selection", "clipboard"}, large},
        {"a large text from primary", Selection::primary, large, {}, large},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(xf::clipboard_set(dpy, test_window(), c.text, c.which));
        EXPECT_EQ(xf::clipboard_held(c.which), c.text);
        std::vector<std::string> args{"xclip", "-o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = run_serving(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), c.want.size());
        // Compared inside EXPECT_TRUE so that a mismatch in the three-megabyte cases does not
        // print both strings; the size check above gives the useful hint.
        EXPECT_TRUE(r.out == c.want);
    }
}

TEST(Clipboard, TargetsNameTheTextForms) {
    NEED_XCLIP();
    Display* dpy = xvfb_display();
    ASSERT_TRUE(xf::clipboard_set(dpy, test_window(), "x", Selection::clipboard));
    const Outcome r = run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    EXPECT_EQ(r.status, 0);
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"})
        EXPECT_NE(r.out.find(std::string(t) + "\n"), std::string::npos) << t << " in " << r.out;
    // A target the window does not offer is refused, not answered with text.
    EXPECT_NE(run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}).status, 0);
}

struct PasteCase {
    const char* what;
    std::string selection;
    std::string bytes;
    std::string target;  // xclip's -t, empty for its default
    std::string want;
};

// The Latin-1 case offers the four bytes of "caf\xe9" as STRING and expects five bytes back, since
// é takes two in UTF-8.
TEST(Clipboard, PastesWhatOtherClientsSet) {
    NEED_XCLIP();
    const std::string mixed = "dossier-é/日本 Ωμέγα Кириллица";
    const std::string large = big_text(3 << 20);
    const PasteCase cases[] = {
        {"utf-8 on the clipboard", "clipboard", mixed, "", mixed},
        {"utf-8 on primary", "primary", mixed, "", mixed},
        {"an owner with only Latin-1", "clipboard", "caf\xe9", "STRING", "café"},
        {"a large text by INCR", "clipboard", large, "", large},
    };
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.what);
        xclip_set(c.selection, c.bytes, c.target);
        const std::optional<std::string> got = paste(c.selection == "clipboard" ? Selection::clipboard
                                                                                : Selection::primary);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), c.want.size());
        EXPECT_TRUE(*got == c.want);
    }
}

TEST(Clipboard, LosingTheSelectionForgetsTheText) {
    NEED_XCLIP();
    Display* dpy = xvfb_display();
    ASSERT_TRUE(xf::clipboard_set(dpy, test_window(), "ours", Selection::clipboard));
    xclip_set("clipboard", "theirs");
    // The notice of the loss may arrive after xclip_set has already seen the new owner, so the
    // held text is given time to disappear.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!xf::clipboard_held(Selection::clipboard).empty() && Clock::now() < deadline) pump(dpy, 20);
    EXPECT_EQ(xf::clipboard_held(Selection::clipboard), "");
    EXPECT_EQ(paste(Selection::clipboard).value_or("(none)"), "theirs");
}

// The same window is owner and requestor here, so the pumping in paste has to carry both sides of
// the transfer. No xclip is involved, and the test runs without it.
TEST(Clipboard, PastesItsOwnCopyThroughTheServer) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    for (const std::string& text : {std::string("own é 日本"), big_text(1 << 20)}) {
        ASSERT_TRUE(xf::clipboard_set(dpy, test_window(), text, Selection::primary));
        const std::optional<std::string> got = paste(Selection::primary);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == text) << got->size() << " bytes, not " << text.size();
    }
}

TEST(Clipboard, NoOwnerPastesNothing) {
    Display* dpy = xvfb_display();
    ASSERT_TRUE(dpy);
    // Taking it first makes the None ours to set, whoever held it.
    XSetSelectionOwner(dpy, XA_PRIMARY, test_window(), CurrentTime);
    XSetSelectionOwner(dpy, XA_PRIMARY, None, CurrentTime);
    // The empty string shows that the callback did run; "(none)" would mean the request was left
    // without an answer.
    EXPECT_EQ(paste(Selection::primary).value_or("(none)"), "");
}

}  // namespace
