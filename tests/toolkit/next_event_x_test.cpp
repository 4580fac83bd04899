// Wakes from other threads, taken by the window's wait beside the server's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/next_event.h"
#include "xvfb.h"

namespace {

class NextEvent : public testing::Test {
protected:
    Display* dpy = nullptr;
    Window win = 0, other = 0;
    Atom tick = 0, done = 0, sent = 0;

    void SetUp() override {
        dpy = xvfb_display();
        ASSERT_TRUE(dpy);
        win = xvfb_window(120, 80, 0xffffff);
        other = xvfb_window(120, 80, 0xffffff, 200, 0);
        tick = XInternAtom(dpy, "TREESEAL_TEST_TICK", False);
        done = XInternAtom(dpy, "TREESEAL_TEST_DONE", False);
        sent = XInternAtom(dpy, "TREESEAL_TEST_SENT", False);
    }
    void TearDown() override {
        if (win) XDestroyWindow(dpy, win);
        if (other) XDestroyWindow(dpy, other);
        XSync(dpy, True);  // nothing of this test is left for the next
    }
    // A ClientMessage through the server, as another client would send it.
    void send(Window w, Atom type) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        XSendEvent(dpy, w, False, 0, &e);
        XFlush(dpy);
    }
    // The next ClientMessage's window and type; other events (the windows' own) are passed over.
    std::pair<Window, Atom> next_message() {
        for (;;) {
            XEvent e;
            xf::next_event(dpy, e);
            if (e.type != ClientMessage) continue;
            EXPECT_EQ(e.xclient.format, 32);
            return {e.xclient.window, e.xclient.message_type};
        }
    }
};

}  // namespace

TEST_F(NextEvent, WakesOfOneWindowAndTypeCountAsOneAndKeepWhatTheyName) {
    xf::wake_loop(dpy, win, tick);
    xf::wake_loop(dpy, win, tick);
    xf::wake_loop(dpy, win, done);
    xf::wake_loop(dpy, other, tick);
    xf::wake_loop(dpy, win, tick);
    // A message through the server after them: a wake counted twice would come before it.
    send(win, sent);
    const std::vector<std::pair<Window, Atom>> want = {{win, tick}, {win, done}, {other, tick}, {win, sent}};
    for (const auto& w : want) EXPECT_EQ(next_message(), w);
    // Once taken, the same wake comes again.
    xf::wake_loop(dpy, win, tick);
    EXPECT_EQ(next_message(), std::make_pair(win, tick));
}

TEST_F(NextEvent, WakeFromAnotherThreadEndsTheWait) {
    // The wait may have begun before the wake or not: either way the wake is taken.
    for (int round = 0; round < 20; ++round) {
        std::thread waker([&] { xf::wake_loop(dpy, win, round % 2 ? tick : done); });
        EXPECT_EQ(next_message(), std::make_pair(win, round % 2 ? tick : done)) << "round " << round;
        waker.join();
    }
}

TEST_F(NextEvent, ServerEventsStillComeWhileWakesArePending) {
    send(win, sent);
    xf::wake_loop(dpy, win, tick);
    std::vector<std::pair<Window, Atom>> got = {next_message(), next_message()};
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::vector<std::pair<Window, Atom>> want = {{win, tick}, {win, sent}};
    std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(got, want);
}
