// Expose answered from the snapshot, per render mode.
#include <gtest/gtest.h>

#include "toolkit/look.h"
#include "toolkit/retained.h"
#include "xvfb.h"

namespace {

// Paints a window in solid colours, captures it and checks by pixel whether a later Expose is
// served from the snapshot. The snapshot lives in one scene shared by the process, so SetUp frees
// and resets it. Order matters: a first retained_present records that an Expose was seen,
// retained_capture then takes the snapshot, and a second paint in another colour makes copied
// pixels stand out from those already in the window. Mode 0 keeps no snapshot, mode 1 copies the
// exposed rectangle and mode 2 the whole snapshot.
constexpr unsigned long kRed = 0xff0000, kBlue = 0x0000ff, kWhite = 0xffffff;

class Retained : public testing::Test {
protected:
    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    // The render mode is state shared by the process; TearDown puts this value back so that a
    // test's mode does not leak into the next one.
    int saved_mode = 0;

    void SetUp() override {
        dpy = xvfb_display();
        ASSERT_TRUE(dpy);
        saved_mode = xf::render_mode_state();
        xf::RetainedScene& s = xf::retained_scene();
        // Assigning a new scene only drops the pixmap's id, so the pixmap has to be freed on the
        // server first.
        if (s.pixmap) XFreePixmap(dpy, s.pixmap);
        s = xf::RetainedScene{};
        win = xvfb_window(760, 560, kWhite);
        gc = XCreateGC(dpy, win, 0, nullptr);
    }
    void TearDown() override {
        xf::render_mode_state() = saved_mode;
        if (gc) XFreeGC(dpy, gc);
        if (win) XDestroyWindow(dpy, win);
    }
    void paint(unsigned long pixel) {
        XSetForeground(dpy, gc, pixel);
        XFillRectangle(dpy, win, gc, 0, 0, 760, 560);
        XSync(dpy, False);
    }
    // Paints red, snapshots it after a first Expose, then paints blue.
    void snapshot_red_then_blue() {
        paint(kRed);
        // Returns false because there is nothing to copy yet, but the call is still needed:
        // without a recorded Expose the capture below would take nothing.
        EXPECT_FALSE(xf::retained_present(dpy, win, 0, 0, 760, 560));
        xf::retained_capture(dpy, win);
        ASSERT_TRUE(xf::retained_scene().valid);
        paint(kBlue);
    }
    unsigned long at(int x, int y) {
        XSync(dpy, False);
        return xvfb_pixel(win, x, y);
    }
};

}  // namespace

TEST_F(Retained, DirtyCopiesTheExposedRectangleClippedToTheSnapshot) {
    xf::render_mode_state() = 1;
    snapshot_red_then_blue();
    // 5000 by 5000 from (10, 10) is cut to the 760 by 560 snapshot, so the copy ends at (759, 559)
    // while column 9 keeps its blue.
    EXPECT_TRUE(xf::retained_present(dpy, win, 10, 10, 5000, 5000));
    EXPECT_EQ(at(9, 9), kBlue);
    EXPECT_EQ(at(9, 300), kBlue);
    EXPECT_EQ(at(10, 10), kRed);
    EXPECT_EQ(at(759, 559), kRed);
}

TEST_F(Retained, DirtyWithoutAnAreaCopiesEverything) {
    xf::render_mode_state() = 1;
    snapshot_red_then_blue();
    // A width or height of zero or less is not an empty request: it stands for the whole window,
    // so even (0, 0), outside the given origin, turns red.
    EXPECT_TRUE(xf::retained_present(dpy, win, 100, 100, 0, 50));
    EXPECT_EQ(at(0, 0), kRed);
    paint(kBlue);
    EXPECT_TRUE(xf::retained_present(dpy, win, 100, 100, 50, -1));
    EXPECT_EQ(at(759, 0), kRed);
}

TEST_F(Retained, DirtyOutsideTheWindowCopiesNothing) {
    xf::render_mode_state() = 1;
    snapshot_red_then_blue();
    EXPECT_TRUE(xf::retained_present(dpy, win, 800, 10, 20, 20));
    // Starting at -50 and 50 wide, the rectangle ends just before column 0. The result is still
    // true: the Expose counts as answered although no pixel changes.
    EXPECT_TRUE(xf::retained_present(dpy, win, -50, -50, 50, 50));
    EXPECT_EQ(at(0, 0), kBlue);
    EXPECT_EQ(at(759, 20), kBlue);
}

TEST_F(Retained, RetainedCopiesTheWholeSnapshot) {
    xf::render_mode_state() = 2;
    snapshot_red_then_blue();
    EXPECT_TRUE(xf::retained_present(dpy, win, 10, 10, 5, 5));
    EXPECT_EQ(at(0, 0), kRed);
    EXPECT_EQ(at(759, 559), kRed);
}

TEST_F(Retained, ImmediateNeverSnapshots) {
    xf::render_mode_state() = 0;
    paint(kRed);
    // Repeated because the first round already reports an Expose; the later captures must still
    // take nothing in mode 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(xf::retained_present(dpy, win, 0, 0, 760, 560));
        xf::retained_capture(dpy, win);
    }
    EXPECT_EQ(xf::retained_scene().pixmap, 0u);
    EXPECT_FALSE(xf::retained_scene().valid);
}

TEST_F(Retained, NoSnapshotBeforeTheFirstExpose) {
    xf::render_mode_state() = 2;
    xf::retained_capture(dpy, win);
    EXPECT_EQ(xf::retained_scene().pixmap, 0u);
    EXPECT_FALSE(xf::retained_present(dpy, win, 0, 0, 10, 10));
    EXPECT_TRUE(xf::retained_scene().expose_seen);
}

TEST_F(Retained, ResizeInvalidatesAndTheNextCaptureMatchesTheNewSize) {
    xf::render_mode_state() = 2;
    snapshot_red_then_blue();
    const Pixmap old = xf::retained_scene().pixmap;
    XResizeWindow(dpy, win, 300, 200);
    XSync(dpy, False);
    // The window is now 300 by 200 and the snapshot 760 by 560, so the call refuses and also
    // clears valid, leaving a full redraw and a new capture to the caller.
    EXPECT_FALSE(xf::retained_present(dpy, win, 0, 0, 300, 200));
    EXPECT_FALSE(xf::retained_scene().valid);
    xf::retained_capture(dpy, win);
    const xf::RetainedScene& s = xf::retained_scene();
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.width, 300);
    EXPECT_EQ(s.height, 200);
    EXPECT_NE(s.pixmap, old);
    EXPECT_TRUE(xf::retained_present(dpy, win, 0, 0, 300, 200));
}

TEST_F(Retained, AnotherWindowOrAnUnmappedOneIsNotServed) {
    xf::render_mode_state() = 2;
    snapshot_red_then_blue();
    Window other = xvfb_window(760, 560, kWhite);
    // A refusal because of the window leaves the snapshot intact, unlike one because of the size:
    // win is still served from it below.
    EXPECT_FALSE(xf::retained_present(dpy, other, 0, 0, 760, 560));
    XUnmapWindow(dpy, other);
    xf::retained_capture(dpy, other);  // not viewable: the old snapshot stays
    EXPECT_EQ(xf::retained_scene().window, win);
    EXPECT_TRUE(xf::retained_present(dpy, win, 0, 0, 760, 560));
    XMapWindow(dpy, other);
    XSync(dpy, False);
    // There is one scene for all windows, so capturing this one replaces the snapshot of win,
    // which is no longer served afterwards.
    xf::retained_capture(dpy, other);
    EXPECT_EQ(xf::retained_scene().window, other);
    EXPECT_FALSE(xf::retained_present(dpy, win, 0, 0, 760, 560));
    XDestroyWindow(dpy, other);
}

// Regression: a capture of a window partly off the screen kept undefined pixels
// for the hidden part, and the Expose that followed moving it back showed them.
TEST_F(Retained, PartlyHiddenWindowIsNotCaptured) {
    xf::render_mode_state() = 2;
    XMoveWindow(dpy, win, -100, 0);
    paint(kRed);
    EXPECT_FALSE(xf::retained_present(dpy, win, 0, 0, 760, 560));
    xf::retained_capture(dpy, win);
    EXPECT_FALSE(xf::retained_scene().valid);
    XMoveWindow(dpy, win, 0, 0);
    XSync(dpy, False);
    // The 100 columns that were off the screen are exposed again, but no valid snapshot exists, so
    // the caller has to redraw them.
    EXPECT_FALSE(xf::retained_present(dpy, win, 0, 0, 100, 560));
    // Fully visible again, the next full redraw is captured.
    paint(kRed);
    xf::retained_capture(dpy, win);
    EXPECT_TRUE(xf::retained_scene().valid);
    paint(kBlue);
    EXPECT_TRUE(xf::retained_present(dpy, win, 0, 0, 760, 560));
    EXPECT_EQ(at(50, 50), kRed);
}

// Copies out of the snapshot leave no NoExpose behind (each would wake the event
// loop), while a capture still learns of what it could not copy.
TEST_F(Retained, CopiesFromTheSnapshotQueueNoExposeEvents) {
    for (int mode : {1, 2}) {
        // Resets the scene for each mode, so that the second mode does not start with the snapshot
        // of the first.
        SetUp();
        xf::render_mode_state() = mode;
        snapshot_red_then_blue();
        XEvent e;
        while (XCheckTypedEvent(dpy, NoExpose, &e)) {
        }  // the capture's own, a copy from the window
        EXPECT_TRUE(xf::retained_present(dpy, win, 0, 0, 760, 560)) << mode;
        // The callback draws nothing, which leaves the copy from the snapshot to the window as the
        // step that could queue an event.
        EXPECT_TRUE(xf::retained_update(dpy, win, 760, 560, 100, 200, 50, 20, [](Drawable) {})) << mode;
        XSync(dpy, False);
        EXPECT_FALSE(XCheckTypedEvent(dpy, NoExpose, &e)) << mode;
        EXPECT_EQ(at(50, 50), kRed) << mode;
        XMoveWindow(dpy, win, -100, 0);
        paint(kRed);
        // A valid snapshot exists from before the move. The capture finds 100 columns it cannot
        // copy and must leave the scene invalid rather than keep serving old or undefined pixels.
        xf::retained_capture(dpy, win);
        EXPECT_FALSE(xf::retained_scene().valid) << mode;
        TearDown();
    }
    // The loop's last TearDown has already released both, and the framework runs TearDown once
    // more after the body; zeroed handles make it skip the second release.
    win = 0;
    gc = nullptr;
}

// The size the caller knows stands for the window's: a size the snapshot was not
// taken at draws nothing.
TEST_F(Retained, UpdateAtAKnownSizeDrawsOnlyWhereTheSnapshotFits) {
    const struct {
        const char* what;
        int width, height;
        bool want;
    } cases[] = {
        {"the snapshot's size", 760, 560, true},
        {"wider", 800, 560, false},
        {"lower", 760, 400, false},
    };
    for (const auto& c : cases) {
        SetUp();
        xf::render_mode_state() = 2;
        snapshot_red_then_blue();
        int calls = 0;
        // This overload takes the window size from the caller. On a mismatch with the 760 by 560
        // snapshot it returns false without running the callback, so the window stays blue.
        const bool drawn = xf::retained_update(dpy, win, c.width, c.height, 100, 200, 50, 20, [&](Drawable d) {
            calls++;
            XSetForeground(dpy, gc, kWhite);
            XFillRectangle(dpy, d, gc, 100, 200, 50, 20);
        });
        EXPECT_EQ(drawn, c.want) << c.what;
        EXPECT_EQ(calls, c.want ? 1 : 0) << c.what;
        EXPECT_EQ(at(120, 210), c.want ? kWhite : kBlue) << c.what;
        TearDown();
    }
    win = 0;
    gc = nullptr;
}

// A part drawn into the snapshot shows in the window and stays in the snapshot
// for the next Expose; without a valid snapshot of the window nothing is drawn.
TEST_F(Retained, UpdateDrawsAPartIntoTheSnapshotAndTheWindow) {
    const struct {
        const char* what;
        int mode;
        bool capture;
        bool want;
    } cases[] = {
        {"retained", 2, true, true},
        {"dirty", 1, true, true},
        {"immediate keeps no snapshot", 0, true, false},
        {"nothing captured yet", 2, false, false},
    };
    for (const auto& c : cases) {
        SetUp();
        xf::render_mode_state() = c.mode;
        paint(kRed);
        // The result is ignored since no case has a snapshot yet; the call is here to record the
        // Expose that the capture depends on.
        xf::retained_present(dpy, win, 0, 0, 760, 560);  // the first Expose
        if (c.capture) xf::retained_capture(dpy, win);
        int calls = 0;
        const bool drawn = xf::retained_update(dpy, win, 100, 200, 50, 20, [&](Drawable d) {
            calls++;
            XSetForeground(dpy, gc, kBlue);
            XFillRectangle(dpy, d, gc, 100, 200, 50, 20);
        });
        EXPECT_EQ(drawn, c.want) << c.what;
        EXPECT_EQ(calls, c.want ? 1 : 0) << c.what;
        EXPECT_EQ(at(120, 210), c.want ? kBlue : kRed) << c.what;
        // One column left of the part, which starts at x = 100, so neither drawing nor copying may
        // reach it.
        EXPECT_EQ(at(99, 210), kRed) << c.what;
        if (c.want) {
            paint(kWhite);  // as a covering window leaves it
            EXPECT_TRUE(xf::retained_present(dpy, win, 0, 0, 760, 560)) << c.what;
            EXPECT_EQ(at(120, 210), kBlue) << c.what;
            EXPECT_EQ(at(0, 0), kRed) << c.what;
        }
        TearDown();
    }
    win = 0;
    gc = nullptr;
}
